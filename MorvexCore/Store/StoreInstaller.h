#pragma once

#include "MorvexCore/Library/AppLibrary.h"
#include "MorvexCore/Shared/Downloader.h"
#include "MorvexCore/Store/StoreClient.h"
#include "MorvexCore/Store/StoreInstallError.h"
#include "MorvexCore/Store/StoreOffer.h"
#include "MorvexCore/Library/StoreOrigin.h"
#include "MorvexCore/Store/StorePackage.h"
#include "MorvexCore/Store/StoreUpdateStatus.h"

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace morvex {

// The only code that changes the app library on behalf of the Store. It keeps
// each app with the source it came from (a Store repository or a file), and
// decides under one commit lock whether a package may replace what is
// installed. The commit lock is held only around comparisons with the library
// and changes of it: never across a request, a download or a callback into
// the caller other than the running test that the library asks at commit time.
class StoreInstaller {
public:
    static constexpr std::uint64_t maximumPackageSize = 1ull << 30;
    static constexpr std::uint64_t downloadLimit = 1ull << 32;

    using IsRunning = AppLibrary::RunningTest;
    // Called once after the package is downloaded and verified, before the
    // commit; whatever it throws ends the install with nothing installed.
    using Installing = std::function<void()>;
    using Origins = std::map<std::string, StoreOrigin>;

    StoreInstaller(AppLibrary& library, StoreClient client, Downloader downloader = Downloader());

    InstalledApp installFromStore(const std::string& repo, const IsRunning& isRunning,
                                  const Installing& installing,
                                  const Downloader::Progress& progress, std::stop_token stop = {});
    InstalledApp update(const StoreUpdateStatus& status, const IsRunning& isRunning,
                        const Installing& installing, const Downloader::Progress& progress,
                        std::stop_token stop = {});
    // A package the user chose: no origin is compared and none is recorded.
    InstalledApp installFile(const std::filesystem::path& package, const IsRunning& isRunning);
    void uninstall(const std::string& appID, const IsRunning& isRunning);
    std::vector<StoreUpdateStatus> checkForUpdates(std::stop_token stop = {});

    std::optional<StoreOrigin> origin(const std::string& appID) const;
    std::optional<StoreOrigin> origin(const InstalledApp& app,
                                      const Origins* legacyOrigins = nullptr) const;
    Origins origins() const;

    // The legacy map device/store/origins.json; missing or unreadable is empty.
    Origins legacyOrigins() const;
    std::filesystem::path downloadFolder() const;

private:
    struct Commit {
        std::string repo;
        std::optional<std::uint64_t> repositoryID;
        std::string appID;
        std::optional<std::string> expectedVersion;
    };
    class AppFlow;

    void checkCommit(const Commit& commit) const;
    InstalledApp downloadAndCommit(const Commit& commit, const StorePackage& package,
                                   StoreOrigin origin, const IsRunning& isRunning,
                                   const Installing& installing,
                                   const Downloader::Progress& progress, std::stop_token stop);

    AppLibrary& library_;
    StoreClient client_;
    Downloader downloader_;
    std::mutex commitLock_;

    // App ids with a Store install or update under way in this installer.
    std::mutex flowsLock_;
    std::condition_variable_any flowEnded_;
    std::set<std::string> flows_;
};

// Refuses a Store package that cannot be downloaded safely: no URL, digest or
// size yet (notReady), or a malformed digest, a size outside 1 byte to 1 GiB,
// or a URL that is neither https nor on localhost (badPackage).
void checkStorePackage(const StorePackage& package);

} // namespace morvex
