#pragma once

#include "MorvexCore/Flash/OSReleaseFeed.h"
#include "MorvexCore/System/Http.h"
#include "tests/support/SigningHelpers.h"
#include "tests/support/TestStore.h"

#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>

namespace morvex::test {

// The Morvex OS release feed as the release site serves it, on a test Store:
// a pointer to the latest release, the release's manifest and the manifest's
// signature. It is signed with a key made here, and latest() reads it through
// the real feed trusting that key, so checks never leave this machine.
class SignedOSFeed {
public:
    static constexpr const char* latestPath = "/api/v1/os/releases/latest";

    // The keys are made in `keys`, which the caller owns.
    explicit SignedOSFeed(const std::filesystem::path& keys);
    ~SignedOSFeed();
    SignedOSFeed(const SignedOSFeed&) = delete;
    SignedOSFeed& operator=(const SignedOSFeed&) = delete;

    // Declared first: it goes last, after the session and any held answer.
    TestStore store;
    const SSHKeyPair trusted;
    const SSHKeyPair other;

    // Publishes the release `tag` with its manifest signed by `signer` (the
    // trusted key unless given); answers the release a check then finds.
    OSImageRelease publish(const std::string& tag);
    OSImageRelease publish(const std::string& tag, const SSHKeyPair& signer);

    // While held, the pointer is not answered, so a check runs until letGo().
    void hold();
    void letGo();

    std::string latestURL() const { return store.url() + latestPath; }
    // One check of the feed, as the flash model's release service makes it.
    OSImageRelease latest(std::stop_token stop = {});

private:
    struct Gate;
    std::shared_ptr<Gate> gate_;
    std::string pointer_;
    // Closed before the store, which then need not wait for idle connections.
    HttpSession session_;
};

} // namespace morvex::test
