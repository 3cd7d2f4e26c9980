/*
 * Reads a Store offer from a JSON object and writes it back, decoding the nested package through
 * StorePackage. The hash is taken over the JSON that toJSON writes, so offers that compare equal
 * with the defaulted == also hash equal.
 */
#include "MorvexCore/Store/StoreOffer.h"

#include "MorvexCore/Store/StoreRecordCoding.h"

namespace morvex {

using namespace json_fields;
using namespace store_coding;

std::optional<StoreOffer> StoreOffer::fromJSON(const nlohmann::json& value) {
    return decodeObject(value, [](const nlohmann::json& object) {
        StoreOffer offer;
        offer.repo = requiredString(object, "repo");
        offer.repositoryID = optionalUnsigned(object, "repository_id");
        offer.appID = requiredString(object, "id");
        offer.name = requiredString(object, "name");
        offer.kind = requiredString(object, "kind");
        offer.version = requiredString(object, "version");
        offer.tag = requiredString(object, "tag");
        // requiredMember makes an absent "package" key fail the offer. nested then fails the whole
        // offer when the package itself cannot be read, instead of leaving a default package.
        offer.package = nested<StorePackage>(requiredMember(object, "package"));
        return offer;
    });
}

nlohmann::ordered_json StoreOffer::toJSON() const {
    // ordered_json keeps keys in this fixed order, so equal offers dump to identical text for
    // hashEncoded; repository_id is left out when absent, never written as null.
    nlohmann::ordered_json object = {{"repo", repo}};
    putOptional(object, "repository_id", repositoryID);
    object["id"] = appID;
    object["name"] = name;
    object["kind"] = kind;
    object["version"] = version;
    object["tag"] = tag;
    object["package"] = package.toJSON();
    return object;
}

} // namespace morvex

std::size_t
std::hash<morvex::StoreOffer>::operator()(const morvex::StoreOffer& value) const noexcept {
    return morvex::store_coding::hashEncoded(value.toJSON());
}
