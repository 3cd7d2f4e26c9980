#include "tests/ui/support/StoreFixture.h"

#include "MorvexCore/Shared/Hashing.h"
#include "MorvexCore/System/Uuid.h"
#include "tests/support/PackageBuilder.h"

#include <nlohmann/json.hpp>
#include <span>

namespace morvex::test {

StoreOrigin StoreRelease::origin() const {
    return {repo, 7, version, "v" + version, *package.sha256};
}

StoreUpdateStatus StoreRelease::updateFrom(const std::string& installed) const {
    return {repo, 7, appID, installed, "update", version, "v" + version, "app", package};
}

StoreFixture::StoreFixture() {
    environment["MORVEX_STORE_API"] = TestStore::onLocalhost(store.apiURL());
}

StoreRelease StoreFixture::publish(const std::string& repo, const std::string& appID,
                                   const std::string& name, const std::string& version,
                                   std::size_t padding, bool offer, const std::string& body) {
    PackageBuilder builder(appID);
    builder.manifest["name"] = name;
    builder.manifest["version"] = version;
    builder.file("bin/game", PackageBuilder::script(body), 0755);
    if (padding > 0) {
        std::string noise(padding, '\0');
        fillRandomBytes(std::as_writable_bytes(std::span(noise)));
        builder.file("data/noise.bin", std::move(noise)).stored();
    }
    const std::string file = appID + "-" + version + ".mvx";
    const std::string bytes = readFile(builder.write(folder / file));
    StoreRelease release{repo, appID, version, {}};
    release.package = {
        file,         "x86_64-apple-darwin", "full",
        bytes.size(), sha256Hex(bytes),      TestStore::onLocalhost(store.addFile(file, bytes))};
    if (offer) {
        const nlohmann::json answer = {
            {"repo", repo},         {"repository_id", 7},
            {"id", appID},          {"name", name},
            {"kind", "app"},        {"version", version},
            {"tag", "v" + version}, {"package", nlohmann::json(release.package.toJSON())}};
        store.answer("GET", "/api/v1/morvexes/" + repo + "/install",
                     TestStore::Reply(200, answer.dump()));
    }
    return release;
}

void StoreFixture::answerUpdates(const std::vector<StoreUpdateStatus>& statuses) {
    nlohmann::json list = nlohmann::json::array();
    for (const StoreUpdateStatus& status : statuses)
        list.push_back(nlohmann::json(status.toJSON()));
    store.answer("POST", "/api/v1/updates",
                 TestStore::Reply(200, nlohmann::json{{"morvexes", list}}.dump()));
}

} // namespace morvex::test
