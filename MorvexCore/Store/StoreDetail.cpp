/*
 * Decodes and encodes the Store's detail page. One JSON object is read twice: first as a
 * StoreSummary, then for the detail's own keys, with each control and package decoded as its own
 * record. Screenshot and about links are checked as URLs while decoding. package() picks the build
 * to download for a list of targets, and the hashes are taken over the encoded JSON.
 */
#include "MorvexCore/Store/StoreDetail.h"

#include "MorvexCore/Library/Manifest.h"
#include "MorvexCore/Store/StoreRecordCoding.h"
#include "MorvexCore/System/Url.h"

namespace morvex {

using namespace json_fields;
using namespace store_coding;

std::optional<StoreControl> StoreControl::fromJSON(const nlohmann::json& value) {
    return decodeObject(value, [](const nlohmann::json& object) {
        StoreControl control;
        control.button = requiredString(object, "button");
        control.action = requiredString(object, "action");
        control.actions = optionalTexts(object, "actions");
        return control;
    });
}

nlohmann::ordered_json StoreControl::toJSON() const {
    nlohmann::ordered_json object = {{"button", button}, {"action", action}};
    putOptional(object, "actions", actions);
    return object;
}

// Falls back to the plain action when there is no actions map or localizedText finds nothing for
// the tag.
std::string StoreControl::localizedAction(std::string_view languageTag) const {
    return localizedText(actions.value_or(LocalizedTexts{}), languageTag).value_or(action);
}

std::optional<StoreDetail> StoreDetail::fromJSON(const nlohmann::json& value) {
    // The summary keys sit in the same object, so the same value is decoded twice; a value that
    // fails as a summary yields no detail at all.
    auto summary = StoreSummary::fromJSON(value);
    if (!summary)
        return std::nullopt;
    return decodeObject(value, [&](const nlohmann::json& object) {
        StoreDetail detail;
        detail.summary = std::move(*summary);
        detail.owner = optionalString(object, "owner");
        for (std::string& screenshot :
             optionalStrings(object, "screenshots").value_or(std::vector<std::string>{})) {
            // An entry that does not parse is a type mismatch for the whole key, while one that
            // parses but is not a Store web URL is only dropped.
            if (!parseURL(screenshot))
                typeMismatch("screenshots", "an array of URLs");
            // A picture the launcher may not fetch is left out, not shown empty.
            if (isStoreWebURL(screenshot))
                detail.screenshots.push_back(std::move(screenshot));
        }
        detail.controls =
            optionalRecords<StoreControl>(object, "controls").value_or(std::vector<StoreControl>{});
        detail.packages =
            optionalRecords<StorePackage>(object, "packages").value_or(std::vector<StorePackage>{});
        detail.aboutURLs =
            optionalTexts(object, "about_urls").value_or(std::map<std::string, std::string>{});
        // Checked after decoding the map, so one bad link is a mismatch for the whole about_urls
        // key.
        for (const auto& [name, url] : detail.aboutURLs)
            if (!parseURL(url))
                typeMismatch("about_urls", "an object of URLs");
        detail.githubURL = optionalURL(object, "github_url");
        detail.license = optionalString(object, "license");
        return detail;
    });
}

nlohmann::ordered_json StoreDetail::toJSON() const {
    return summary.toJSON();
}

std::optional<StorePackage> StoreDetail::package(const std::vector<std::string>& forTargets,
                                                 std::string_view tier) const {
    auto find = [&](const std::string& target, std::string_view wantedTier) -> const StorePackage* {
        for (const StorePackage& candidate : packages)
            if (candidate.target == target && candidate.tier == wantedTier)
                return &candidate;
        return nullptr;
    };
    // Example: targets {"a","b"} and tier "full" try a/full, a/lite, b/full, b/lite in that order;
    // when one pair matches several entries, the first in packages wins.
    for (const std::string& target : forTargets) {
        const StorePackage* found = find(target, tier);
        if (!found)
            found = find(target, "lite");
        if (found)
            return *found;
    }
    return std::nullopt;
}

} // namespace morvex

std::size_t
std::hash<morvex::StoreControl>::operator()(const morvex::StoreControl& value) const noexcept {
    return morvex::store_coding::hashEncoded(value.toJSON());
}

// Hashes only the summary, since toJSON writes nothing else: details equal under == always hash
// alike, and details that differ only in their own fields collide.
std::size_t
std::hash<morvex::StoreDetail>::operator()(const morvex::StoreDetail& value) const noexcept {
    return morvex::store_coding::hashEncoded(value.toJSON());
}
