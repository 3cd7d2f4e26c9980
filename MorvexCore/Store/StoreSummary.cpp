/*
 * Decodes a Store listing entry from JSON, writes it back, and answers display and compatibility
 * questions. Only repo, id and name are required; every other field is optional, and media URLs
 * outside the web rule are dropped instead of failing the entry. The localized getters fall back
 * to the plain name or description when no localized text is found. runsOn treats absent targets
 * as matching nothing and absent tiers as "lite".
 */
#include "MorvexCore/Store/StoreSummary.h"

#include "MorvexCore/Library/Manifest.h"
#include "MorvexCore/Store/StoreRecordCoding.h"

#include <algorithm>

namespace morvex {

using namespace json_fields;
using namespace store_coding;

std::optional<StoreSummary> StoreSummary::fromJSON(const nlohmann::json& value) {
    return decodeObject(value, [](const nlohmann::json& object) {
        StoreSummary s;
        s.repo = requiredString(object, "repo");
        s.appID = requiredString(object, "id");
        s.name = requiredString(object, "name");
        s.names = optionalTexts(object, "names");
        s.description = optionalString(object, "description");
        s.descriptions = optionalTexts(object, "descriptions");
        s.kind = optionalString(object, "kind");
        s.category = optionalString(object, "category");
        s.tags = optionalStrings(object, "tags");
        s.color = optionalString(object, "color");
        // An icon or cover whose URL breaks the web rule (file:, or http to a host other than
        // localhost) reads as absent, but text that is no URL at all still fails the whole
        // summary.
        s.iconURL = optionalMediaURL(object, "icon_url");
        s.coverURL = optionalMediaURL(object, "cover_url");
        s.version = optionalString(object, "version");
        s.tag = optionalString(object, "tag");
        s.targets = optionalStrings(object, "targets");
        s.tiers = optionalStrings(object, "tiers");
        s.downloads = optionalInteger(object, "downloads");
        s.visibility = optionalString(object, "visibility");
        // share_url only has to parse as a URL; it is not held to the web rule that the media
        // fields follow.
        s.shareURL = optionalURL(object, "share_url");
        return s;
    });
}

nlohmann::ordered_json StoreSummary::toJSON() const {
    // The key order here differs from fromJSON, with id written after the optional fields. Reading
    // is unaffected, but this order fixes the text hashEncoded sees, so reordering these lines
    // changes every hash.
    nlohmann::ordered_json object = {{"repo", repo}, {"name", name}};
    putOptional(object, "names", names);
    putOptional(object, "description", description);
    putOptional(object, "descriptions", descriptions);
    putOptional(object, "kind", kind);
    putOptional(object, "category", category);
    putOptional(object, "tags", tags);
    putOptional(object, "color", color);
    putOptional(object, "version", version);
    putOptional(object, "tag", tag);
    putOptional(object, "targets", targets);
    putOptional(object, "tiers", tiers);
    putOptional(object, "downloads", downloads);
    putOptional(object, "visibility", visibility);
    object["id"] = appID;
    putOptional(object, "icon_url", iconURL);
    putOptional(object, "cover_url", coverURL);
    putOptional(object, "share_url", shareURL);
    return object;
}

std::string StoreSummary::localizedName(std::string_view languageTag) const {
    // An absent names map is searched as an empty one; when localizedText yields nothing, the
    // plain name is returned.
    return localizedText(names.value_or(LocalizedTexts{}), languageTag).value_or(name);
}

std::optional<std::string> StoreSummary::localizedDescription(std::string_view languageTag) const {
    // A localized description wins; otherwise the plain description is returned, which may itself
    // be absent.
    if (auto text = localizedText(descriptions.value_or(LocalizedTexts{}), languageTag))
        return text;
    return description;
}

bool StoreSummary::runsOn(const std::vector<std::string>& hostTargets,
                          std::string_view hostTier) const {
    // Absent targets become an empty list, so any_of yields false and runsOn returns false for
    // every host.
    const std::vector<std::string> ownTargets = targets.value_or(std::vector<std::string>{});
    // Absent tiers count as ["lite"], which always matches. Tiers ["pro"] match only when hostTier
    // is "pro", and tiers ["lite","pro"] match any tier.
    const std::vector<std::string> ownTiers = tiers.value_or(std::vector<std::string>{"lite"});
    const bool targetMatches =
        std::any_of(ownTargets.begin(), ownTargets.end(), [&](const std::string& t) {
            return std::find(hostTargets.begin(), hostTargets.end(), t) != hostTargets.end();
        });
    const bool tierMatches =
        std::any_of(ownTiers.begin(), ownTiers.end(),
                    [&](const std::string& t) { return t == "lite" || t == hostTier; });
    return targetMatches && tierMatches;
}

} // namespace morvex

std::size_t
std::hash<morvex::StoreSummary>::operator()(const morvex::StoreSummary& value) const noexcept {
    return morvex::store_coding::hashEncoded(value.toJSON());
}
