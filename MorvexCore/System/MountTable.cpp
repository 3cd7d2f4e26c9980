/*
 * Parses the kernel's mountinfo format line by line into MountEntry values, undoing the octal
 * escapes in paths. It also picks, from such a table, the mount whose point is the longest prefix
 * of a path. A line that does not fit the layout is dropped on its own, without failing the whole
 * table.
 */
#include "MorvexCore/System/MountTable.h"

#include "MorvexCore/System/Text.h"
#include "MorvexCore/System/TextFile.h"

#include <charconv>

namespace morvex {

std::string unescapeMountText(std::string_view field) {
    std::string result;
    result.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        // A backslash is decoded only when three octal digits follow it, so "\040" becomes a
        // space; anything shorter is copied as it is.
        if (field[i] == '\\' && i + 3 < field.size()) {
            auto octal = [](char c) { return c >= '0' && c <= '7'; };
            if (octal(field[i + 1]) && octal(field[i + 2]) && octal(field[i + 3])) {
                result.push_back(static_cast<char>(
                    (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
                i += 3;
                continue;
            }
        }
        result.push_back(field[i]);
    }
    return result;
}

namespace {

bool parseNumber(std::string_view text, unsigned& value) {
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole field must be digits, so "8x" or an empty field is refused.
    return error == std::errc() && end == text.data() + text.size();
}

std::optional<MountEntry> parseLine(std::string_view line) {
    // id parent major:minor root mount-point options [optional fields...] - type source
    // super-options
    std::vector<std::string_view> parts = text::splitAtSpaces(line);
    if (parts.size() < 7)
        return std::nullopt;
    // Optional fields start at index 6 and run to the lone "-", and the two fields after it are
    // the type and the source; in "36 35 98:0 / /mnt rw shared:1 - ext4 /dev/sda1 rw" the
    // separator is at index 7.
    std::size_t separator = 6;
    while (separator < parts.size() && parts[separator] != "-")
        ++separator;
    if (separator + 2 >= parts.size())
        return std::nullopt;
    std::string_view device = parts[2];
    std::size_t colon = device.find(':');
    MountEntry entry;
    if (colon == std::string_view::npos || !parseNumber(device.substr(0, colon), entry.major) ||
        !parseNumber(device.substr(colon + 1), entry.minor))
        return std::nullopt;
    entry.mountPoint = unescapeMountText(parts[4]);
    entry.options = std::string(parts[5]);
    entry.fsType = unescapeMountText(parts[separator + 1]);
    entry.source = unescapeMountText(parts[separator + 2]);
    if (entry.mountPoint.empty() || entry.mountPoint.front() != '/')
        return std::nullopt;
    return entry;
}

} // namespace

std::vector<MountEntry> parseMountTable(std::string_view text) {
    std::vector<MountEntry> table;
    std::size_t position = 0;
    while (position < text.size()) {
        std::size_t end = text.find('\n', position);
        if (end == std::string_view::npos)
            end = text.size();
        if (auto entry = parseLine(text.substr(position, end - position)))
            table.push_back(std::move(*entry));
        // This steps past the newline; a final newline or an empty line just yields no entry.
        position = end + 1;
    }
    return table;
}

std::optional<std::vector<MountEntry>> readMountTable(const std::filesystem::path& path) {
    // A machine with thousands of mounts still fits well below this.
    std::optional<std::string> text = readWholeFileIfPossible(path, 64 << 20);
    if (!text)
        return std::nullopt;
    return parseMountTable(*text);
}

const MountEntry* mountHolding(const std::vector<MountEntry>& table,
                               const std::filesystem::path& path) {
    const std::string& target = path.native();
    const MountEntry* best = nullptr;
    for (const MountEntry& entry : table) {
        const std::string& point = entry.mountPoint;
        // "/" holds any absolute path; every other point must end at a component boundary, so
        // "/home" holds "/home" and "/home/a" but not "/homework".
        bool above = point == "/" ? !target.empty() && target.front() == '/'
                                  : target.starts_with(point) && (target.size() == point.size() ||
                                                                  target[point.size()] == '/');
        // Using >= lets a later entry with the same mount point replace an earlier one, so the
        // mount made last wins.
        if (above && (!best || point.size() >= best->mountPoint.size()))
            best = &entry;
    }
    return best;
}

} // namespace morvex
