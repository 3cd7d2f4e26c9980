/*
 * Decodes and encodes the Store's featured page: a StoreFeatured holds hero summaries and
 * StoreSections, each section holds its own summaries, and every level goes through the shared
 * record helpers. The hashes are taken over the encoded JSON.
 */
#include "MorvexCore/Store/StoreFeatured.h"

#include "MorvexCore/Library/Manifest.h"
#include "MorvexCore/Store/StoreRecordCoding.h"

namespace morvex {

using namespace json_fields;
using namespace store_coding;

std::optional<StoreSection> StoreSection::fromJSON(const nlohmann::json& value) {
    return decodeObject(value, [](const nlohmann::json& object) {
        StoreSection section;
        section.id = requiredString(object, "id");
        section.title = requiredString(object, "title");
        section.titles = optionalTexts(object, "titles");
        // Required, unlike the featured page's own lists.
        section.morvexes = requiredRecords<StoreSummary>(object, "morvexes");
        return section;
    });
}

nlohmann::ordered_json StoreSection::toJSON() const {
    nlohmann::ordered_json object = {{"id", id}, {"title", title}};
    putOptional(object, "titles", titles);
    object["morvexes"] = encodeRecords(morvexes);
    return object;
}

std::string StoreSection::localizedTitle(std::string_view languageTag) const {
    // The plain title stands in when there is no titles map or none matches the tag.
    return localizedText(titles.value_or(LocalizedTexts{}), languageTag).value_or(title);
}

std::optional<StoreFeatured> StoreFeatured::fromJSON(const nlohmann::json& value) {
    return decodeObject(value, [](const nlohmann::json& object) {
        StoreFeatured featured;
        // Missing hero or sections keys become empty lists, so toJSON later writes them as empty
        // arrays rather than leaving them out.
        featured.hero =
            optionalRecords<StoreSummary>(object, "hero").value_or(std::vector<StoreSummary>{});
        featured.sections =
            optionalRecords<StoreSection>(object, "sections").value_or(std::vector<StoreSection>{});
        return featured;
    });
}

nlohmann::ordered_json StoreFeatured::toJSON() const {
    nlohmann::ordered_json object;
    object["hero"] = encodeRecords(hero);
    object["sections"] = encodeRecords(sections);
    return object;
}

} // namespace morvex

std::size_t
std::hash<morvex::StoreSection>::operator()(const morvex::StoreSection& value) const noexcept {
    return morvex::store_coding::hashEncoded(value.toJSON());
}

std::size_t
std::hash<morvex::StoreFeatured>::operator()(const morvex::StoreFeatured& value) const noexcept {
    return morvex::store_coding::hashEncoded(value.toJSON());
}
