/*
 * Decodes and encodes the Store's verdict for one installed package. repo, id, installed and
 * status are required; version, tag, kind and the package are optional. The hash runs over
 * toJSON's output so it stays consistent with ==.
 */
#include "MorvexCore/Store/StoreUpdateStatus.h"

#include "MorvexCore/Store/StoreRecordCoding.h"

namespace morvex {

using namespace json_fields;
using namespace store_coding;

std::optional<StoreUpdateStatus> StoreUpdateStatus::fromJSON(const nlohmann::json& value) {
    return decodeObject(value, [](const nlohmann::json& object) {
        StoreUpdateStatus status;
        status.repo = requiredString(object, "repo");
        status.repositoryID = optionalUnsigned(object, "repository_id");
        status.appID = requiredString(object, "id");
        status.installed = requiredString(object, "installed");
        status.status = requiredString(object, "status");
        status.version = optionalString(object, "version");
        status.tag = optionalString(object, "tag");
        status.kind = optionalString(object, "kind");
        // The package is optional, but when present it must decode fully: a bad package fails the
        // whole status instead of being dropped.
        if (const nlohmann::json* package = member(object, "package"))
            status.package = nested<StorePackage>(*package);
        return status;
    });
}

nlohmann::ordered_json StoreUpdateStatus::toJSON() const {
    nlohmann::ordered_json object = {{"repo", repo}};
    putOptional(object, "repository_id", repositoryID);
    object["id"] = appID;
    object["installed"] = installed;
    object["status"] = status;
    putOptional(object, "version", version);
    putOptional(object, "tag", tag);
    putOptional(object, "kind", kind);
    // An absent package writes no key, matching the member check in fromJSON, so a round trip
    // keeps the package absent.
    if (package)
        object["package"] = package->toJSON();
    return object;
}

} // namespace morvex

std::size_t std::hash<morvex::StoreUpdateStatus>::operator()(
    const morvex::StoreUpdateStatus& value) const noexcept {
    return morvex::store_coding::hashEncoded(value.toJSON());
}
