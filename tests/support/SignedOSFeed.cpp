/*
 * Serves a signed OS release feed from a test store. publish() answers the manifest and its
 * signature under the release's folder, then sets the pointer text that the latest path answers.
 * While held, the pointer answer waits on a shared gate, so a check stays in flight until letGo().
 * latest() runs the real feed against the pointer URL, trusting the trusted key.
 */
#include "tests/support/SignedOSFeed.h"

#include "MorvexCore/Shared/TrustedKeys.h"

#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>

namespace morvex::test {

// Shared with the store's handler through a shared_ptr, so the handler's copy stays usable while
// the store keeps it; held and pointer are read and written only under mutex.
struct SignedOSFeed::Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    std::string pointer;
};

SignedOSFeed::SignedOSFeed(const std::filesystem::path& keys)
    : trusted(keys, "os-release"), other(keys, "os-other"), gate_(std::make_shared<Gate>()) {
    store.answer("GET", latestPath, [gate = gate_](const TestStore::Request&) {
        std::unique_lock lock(gate->mutex);
        // Waits until letGo() clears held; before any publish the empty pointer answers 404.
        gate->changed.wait(lock, [&] { return !gate->held; });
        if (gate->pointer.empty())
            return TestStore::Reply(404, "{}");
        return TestStore::Reply(200, gate->pointer);
    });
}

SignedOSFeed::~SignedOSFeed() {
    // Releases any waiting answer, so a request held at destruction can finish.
    letGo();
}

OSImageRelease SignedOSFeed::publish(const std::string& tag) {
    return publish(tag, trusted);
}

OSImageRelease SignedOSFeed::publish(const std::string& tag, const SSHKeyPair& signer) {
    const std::string folder = "/os/releases/" + tag + "/";
    const std::string digest(64, 'c');
    const std::uint64_t bytes = 1'288'490'189;
    const std::string manifest =
        nlohmann::json{
            {"schema_version", 1},
            {"tag", tag},
            {"boards",
             {{"gameconsole",
               {{"r36s",
                 {{"image", {{"path", "r36s.img.gz"}, {"sha256", digest}, {"bytes", bytes}}}}}}}}}}
            .dump();
    store.answer("GET", folder + "m.json", TestStore::Reply(200, manifest));
    store.answer("GET", folder + "m.json.sig",
                 TestStore::Reply(200, signer.sign(manifest, TrustedKeys::osReleaseNamespace),
                                  "text/plain"));
    {
        // Set after the manifest and signature are answered, so a check that reads this pointer
        // finds both.
        std::lock_guard lock(gate_->mutex);
        gate_->pointer = nlohmann::json{{"tag", tag},
                                        {"manifest_url", store.url() + folder + "m.json"},
                                        {"signature_url", store.url() + folder + "m.json.sig"}}
                             .dump();
    }
    return {tag, store.url() + folder + "r36s.img.gz", digest, bytes};
}

void SignedOSFeed::hold() {
    std::lock_guard lock(gate_->mutex);
    gate_->held = true;
}

void SignedOSFeed::letGo() {
    {
        std::lock_guard lock(gate_->mutex);
        gate_->held = false;
    }
    gate_->changed.notify_all();
}

OSImageRelease SignedOSFeed::latest(std::stop_token stop) {
    return OSReleaseFeed(latestURL(), trusted.publicKeyLine(), session_).latest(stop);
}

} // namespace morvex::test
