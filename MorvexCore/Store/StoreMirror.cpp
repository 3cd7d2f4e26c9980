#include "MorvexCore/Store/StoreMirror.h"

#include "MorvexCore/System/AtomicFile.h"
#include "MorvexCore/System/Text.h"
#include "MorvexCore/System/TransportError.h"

#include <fstream>
#include <regex>

namespace morvex {

namespace {

constexpr std::size_t maximumDomainBytes = 253;

// A mirror file longer than any valid domain is not worth reading whole.
std::optional<std::string> readSmallFile(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::binary);
    if (!stream)
        return std::nullopt;
    std::string text(1024, '\0');
    stream.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (stream.bad())
        return std::nullopt;
    text.resize(static_cast<std::size_t>(stream.gcount()));
    return text;
}

} // namespace

StoreMirror::StoreMirror(const DataRoot& root) : file_(root.store() / "mirror") {}

std::optional<std::string> StoreMirror::validate(std::string_view text) {
    const std::string domain = text::toLower(text::trimWhitespaceAndNewlines(text));
    if (domain.empty())
        return std::string(officialDomain);
    if (domain.size() > maximumDomainBytes)
        return std::nullopt;
    static const std::regex pattern(
        "^(?:[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?\\.)+[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?$");
    if (!std::regex_match(domain, pattern))
        return std::nullopt;
    // A last label without a letter is an IPv4 address or no real domain.
    const std::string_view lastLabel = std::string_view(domain).substr(domain.rfind('.') + 1);
    if (lastLabel.find_first_of("abcdefghijklmnopqrstuvwxyz") == std::string_view::npos)
        return std::nullopt;
    return domain;
}

StoreClient StoreMirror::makeClient(const Platform& platform,
                                    const DataRoot::Environment& environment) const {
    if (const auto text = readSmallFile(file_); text && text::isValidUtf8(*text))
        if (const auto domain = validate(*text))
            return StoreClient("https://" + *domain + "/api", platform);
    StoreClient client(environment);
    client.platform = platform;
    return client;
}

void StoreMirror::save(std::string_view text) const {
    const auto domain = validate(text);
    if (!domain)
        throw TransportError(TransportError::Code::badURL);
    createDirectoryWithIntermediates(file_.parent_path());
    writeFileAtomically(file_, *domain);
}

} // namespace morvex
