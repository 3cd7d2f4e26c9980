/*
 * Converts one package build between JSON and the struct: three required strings, then an optional
 * size, digest and URL. toJSON omits absent optionals, and the hash reuses that output.
 */
#include "MorvexCore/Store/StorePackage.h"

#include "MorvexCore/Store/StoreRecordCoding.h"

namespace morvex {

using namespace json_fields;
using namespace store_coding;

std::optional<StorePackage> StorePackage::fromJSON(const nlohmann::json& value) {
    return decodeObject(value, [](const nlohmann::json& object) {
        StorePackage package;
        package.file = requiredString(object, "file");
        package.target = requiredString(object, "target");
        package.tier = requiredString(object, "tier");
        package.size = optionalUnsigned(object, "size");
        package.sha256 = optionalString(object, "sha256");
        package.url = optionalURL(object, "url");
        return package;
    });
}

nlohmann::ordered_json StorePackage::toJSON() const {
    nlohmann::ordered_json object = {{"file", file}, {"target", target}, {"tier", tier}};
    putOptional(object, "size", size);
    putOptional(object, "sha256", sha256);
    putOptional(object, "url", url);
    return object;
}

} // namespace morvex

std::size_t
std::hash<morvex::StorePackage>::operator()(const morvex::StorePackage& value) const noexcept {
    return morvex::store_coding::hashEncoded(value.toJSON());
}
