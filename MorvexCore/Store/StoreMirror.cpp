#include "MorvexCore/Store/StoreMirror.h"

#include "MorvexCore/System/AtomicFile.h"
#include "MorvexCore/System/Text.h"
#include "MorvexCore/System/TextFile.h"
#include "MorvexCore/System/TransportError.h"

#include <regex>

namespace morvex {

namespace {

constexpr std::size_t maximumDomainBytes = 253;
// Room for a domain with any sane amount of blanks around it. A longer file
// is judged unusable whole: reading only its start could accept a file whose
// full text is no domain.
constexpr std::uint64_t maximumMirrorFileBytes = 64 * 1024;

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
    if (const auto text = readWholeFileIfPossible(file_, maximumMirrorFileBytes);
        text && text::isValidUtf8(*text))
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
