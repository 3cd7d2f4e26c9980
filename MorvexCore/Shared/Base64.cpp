/*
 * Decodes strict base64 through a 256-entry table built at compile time. The table maps each
 * alphabet character to its 6-bit value and every other byte to -1.
 */
#include "MorvexCore/Shared/Base64.h"

#include <array>

namespace morvex {

namespace {

constexpr int notInAlphabet = -1;

constexpr std::array<int, 256> makeDecodingTable() {
    std::array<int, 256> table{};
    for (int& value : table)
        value = notInAlphabet;
    constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
    return table;
}

constexpr std::array<int, 256> decodingTable = makeDecodingTable();

} // namespace

std::optional<std::vector<std::uint8_t>> decodeBase64(std::string_view text) {
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=')
        padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;

    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    const std::size_t dataLength = text.size() - padding;
    std::uint32_t accumulator = 0;
    int bits = 0;
    // For example, "TWE=" has padding 1, so three values give 18 bits. Bytes are emitted once 12
    // and then 10 bits have accumulated, the last 2 bits are dropped, and two bytes come out.
    for (std::size_t i = 0; i < dataLength; ++i) {
        int value = decodingTable[static_cast<unsigned char>(text[i])];
        if (value == notInAlphabet)
            return std::nullopt; // also catches "=" before the final group
        accumulator = (accumulator << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(accumulator >> bits));
            // Only the low bits not yet emitted are kept, so the accumulator never holds more than
            // 13 bits.
            accumulator &= (1u << bits) - 1;
        }
    }
    return out;
}

} // namespace morvex
