#pragma once

#include "MorvexCore/Library/Manifest.h"
#include "MorvexCore/Library/Platform.h"
#include "MorvexCore/Library/StoreOrigin.h"
#include "MorvexCore/Library/UnpackPackage.h"
#include "MorvexCore/Shared/DataRoot.h"
#include "MorvexCore/Shared/Hashing.h"
#include "MorvexCore/System/FileHandle.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace morvex {

// What an app folder's store-origin attribute says.
struct AppOriginRecord {
    enum class Kind { recorded, legacy };

    Kind kind = Kind::legacy;
    // Recorded only: the Store package it came from; none for an install
    // from a file or an attribute that cannot be read.
    std::optional<StoreOrigin> origin;

    static AppOriginRecord recorded(std::optional<StoreOrigin> origin = std::nullopt) {
        return {Kind::recorded, std::move(origin)};
    }
    // No attribute at all: origins.json decides.
    static AppOriginRecord legacy() { return {Kind::legacy, std::nullopt}; }

    friend bool operator==(const AppOriginRecord&, const AppOriginRecord&) = default;
};

struct InstalledApp {
    using Clock = std::chrono::system_clock;
    // installedAt when the file system gives no date.
    static constexpr Clock::time_point distantPast = Clock::time_point::min();

    std::filesystem::path directory;
    Manifest manifest;
    Clock::time_point installedAt = distantPast; // modification date of manifest.json
    AppOriginRecord originRecord;

    const std::string& id() const { return manifest.id; }
    std::filesystem::path entryURL() const { return directory / manifest.entry; }
    std::optional<std::filesystem::path> iconURL() const;

    friend bool operator==(const InstalledApp&, const InstalledApp&) = default;
};

// The installed apps: one folder per app id below the apps folder of the data
// root. Installs and removals are serialised by one lock; listing and loading
// take none, and see either the old or the new folder of an app.
class AppLibrary {
public:
    static constexpr std::uint64_t maxUnpackedBytes = maxUnpackedPackageBytes;
    static constexpr std::uint64_t maxManifestBytes = maxPackageManifestBytes;
    static constexpr std::uint64_t maxChecksumsBytes = maxPackageChecksumsBytes;
    static constexpr const char* storeOriginAttribute = "user.io.morvex.store-origin";

    // Asked with the lock held whether the app of an id is running; must not
    // throw and must not call back into the library.
    using RunningTest = std::function<bool(const std::string& appID)>;

    explicit AppLibrary(DataRoot root, Platform platform = Platform::current());

    const DataRoot& root() const { return root_; }
    const Platform& platform() const { return platform_; }

    // Every loadable app, in the file manager's order of their names. Never fails.
    std::vector<InstalledApp> apps() const;
    // The app in the folder of that id, when it loads and its manifest names that id.
    std::optional<InstalledApp> loadApp(const std::string& id) const;
    // As loadApp, for an id that has not been checked yet.
    std::optional<InstalledApp> app(const std::string& id) const;
    // The manifest of a package file, without installing it.
    Manifest packageManifest(const std::filesystem::path& package) const;

    // Unpacks and checks the package in a staging folder, records its origin
    // (none: installed from a file) and swaps it into the app's place. Any
    // failure leaves the apps folder as it was.
    InstalledApp install(const std::filesystem::path& package,
                         const std::optional<std::string>& expectedID,
                         const std::optional<StoreOrigin>& origin, const RunningTest& isRunning);
    InstalledApp install(const std::filesystem::path& package,
                         const std::optional<std::string>& expectedID,
                         const RunningTest& isRunning);
    void remove(const std::string& id, const RunningTest& isRunning);
    // Deletes what interrupted installs and removals left. Run once at start-up.
    void sweepLeftovers() const;

    // Why this host cannot run the package, or nothing.
    std::optional<std::string> platformProblem(const Manifest& manifest) const;

private:
    DataRoot root_;
    Platform platform_;
    std::mutex lock_;
};

// The store-origin attribute of an app folder. Never fails: a missing
// attribute is legacy, an unreadable one recorded without an origin.
AppOriginRecord readStoreOrigin(const std::filesystem::path& folder);
// Writes the origin's JSON, or "null" for none; throws PackageError for a
// record above 65,536 bytes and std::system_error when it cannot be set.
void writeStoreOrigin(const std::optional<StoreOrigin>& origin,
                      const std::filesystem::path& folder);

} // namespace morvex
