/*
 * Keeps the shared job state of Store jobs and runs installs, removals, launches and profile
 * changes around the app registry `running_`. `state_` is only touched under `lock_`, and each
 * change ends in `changed()`, which calls the observer while that lock is still held. A Store job
 * goes through `beginJob` (adds the row), `runJob` (reserves the app, marks it busy, runs the
 * operation with wrapped callbacks, always ends the busy mark), then `endJob` (drops the row).
 * `markCancelling` and the installing callback both decide under `lock_`. `profileGate_` makes a
 * launch's profile check and registration one step against `deleteProfile` and `switchProfile`.
 */
#include "MorvexCore/Store/AppCoordinator.h"

#include "MorvexCore/Library/ProcessGroup.h"
#include "MorvexCore/Library/ProfileStore.h"
#include "MorvexCore/System/Error.h"

#include <algorithm>
#include <chrono>

namespace morvex {

namespace fs = std::filesystem;

namespace {

// Strips every trailing '/', but never the last character: "/apps/x//" becomes "/apps/x", and "/"
// stays "/".
std::string withoutTrailingSeparator(const fs::path& folder) {
    std::string text = folder.string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

} // namespace

AppCoordinator::AppCoordinator(Profiles& profiles, RunningApps& running)
    : profiles_(profiles), running_(running) {}

void AppCoordinator::setObserver(Observer observer) {
    std::lock_guard guard(lock_);
    observer_ = std::move(observer);
}

AppCoordinator::JobState AppCoordinator::jobState() const {
    std::lock_guard guard(lock_);
    return state_;
}

// Callers must already hold `lock_`; with no observer set, a change is simply not reported.
void AppCoordinator::changed() {
    if (observer_)
        observer_();
}

// Caller holds `lock_`. Cancelling rows are never found, and installing rows only when
// `allowInstalling` is set. The pointer is valid only until `downloads` changes.
AppCoordinator::Download* AppCoordinator::downloadRow(const std::string& id, bool allowInstalling) {
    for (Download& row : state_.downloads)
        if (row.id == id && !row.cancelling && (allowInstalling || !row.installing))
            return &row;
    return nullptr;
}

// The repo is moved into the closure, so the operation owns its copy and can run after the
// caller's string is gone.
AppCoordinator::Operation AppCoordinator::installFromStoreOperation(std::string repo) {
    return [repo = std::move(repo)](StoreInstaller& installer,
                                    const StoreInstaller::IsRunning& isRunning,
                                    const StoreInstaller::Installing& installing,
                                    const Downloader::Progress& progress, std::stop_token stop) {
        return installer.installFromStore(repo, isRunning, installing, progress, stop);
    };
}

AppCoordinator::Operation AppCoordinator::updateOperation(StoreUpdateStatus status) {
    return [status = std::move(status)](
               StoreInstaller& installer, const StoreInstaller::IsRunning& isRunning,
               const StoreInstaller::Installing& installing, const Downloader::Progress& progress,
               std::stop_token stop) {
        return installer.update(status, isRunning, installing, progress, stop);
    };
}

// Any existing row for the id refuses the job, even one that is cancelling or installing; a new
// row starts with no fraction and neither flag.
void AppCoordinator::beginJob(const std::string& id, const std::string& name) {
    std::lock_guard guard(lock_);
    for (const Download& row : state_.downloads)
        if (row.id == id)
            throw Cancelled();
    state_.downloads.push_back({id, name, std::nullopt, false, false});
    changed();
}

InstalledApp AppCoordinator::runJob(const std::string& id, StoreInstaller& installer,
                                    const Operation& operation,
                                    const Downloader::Progress& progress, std::stop_token stop) {
    // The reservation comes before the busy mark, so a refused reservation throws before `busy` or
    // `endBusy` are involved; the row still stays until `endJob`.
    running_.reserve(id);
    {
        std::lock_guard guard(lock_);
        state_.busy.insert(id);
        changed();
    }
    // Every report goes to `progress` first, then is filtered: an unknown or zero total leaves the
    // fraction alone, 150 of 100 bytes clamps to 1.0, and only a changed value notifies. Rows that
    // are cancelling or installing are not updated.
    auto onProgress = [&](std::uint64_t received, std::optional<std::uint64_t> total) {
        if (progress)
            progress(received, total);
        if (!total || *total == 0)
            return;
        const double fraction =
            std::min(static_cast<double>(received) / static_cast<double>(*total), 1.0);
        std::lock_guard guard(lock_);
        if (Download* row = downloadRow(id, false); row && row->fraction != fraction) {
            row->fraction = fraction;
            changed();
        }
    };
    // Decided under the lock, so a cancel either comes first and stops the
    // install before anything is committed, or finds the row installing.
    auto onInstalling = [&] {
        // A missing row (`endJob` already ran) or a cancelling one aborts with Cancelled; a
        // repeated call on an installing row notifies only the first time.
        std::lock_guard guard(lock_);
        Download* row = downloadRow(id, true);
        if (!row)
            throw Cancelled();
        if (!row->installing) {
            row->installing = true;
            changed();
        }
    };
    auto isRunning = [this](const std::string& appID) { return running_.isRunning(appID); };
    // The busy mark and reservation end on both paths, and the operation's exception is rethrown
    // unchanged.
    try {
        InstalledApp app = operation(installer, isRunning, onInstalling, onProgress, stop);
        endBusy(id);
        return app;
    } catch (...) {
        endBusy(id);
        throw;
    }
}

void AppCoordinator::endJob(const std::string& id) {
    std::lock_guard guard(lock_);
    // Removes the row in any state, installing or cancelling included; no notification when there
    // was none.
    const auto removed =
        std::erase_if(state_.downloads, [&](const Download& row) { return row.id == id; });
    if (removed > 0)
        changed();
}

bool AppCoordinator::markCancelling(const std::string& id) {
    std::lock_guard guard(lock_);
    // Installing rows are not found here, so a cancel that arrives after `onInstalling` returns
    // false.
    Download* row = downloadRow(id, false);
    if (!row)
        return false;
    row->cancelling = true;
    changed();
    return true;
}

// The busy mark is dropped and reported under `lock_`; the registry is released only after the
// lock is left.
void AppCoordinator::endBusy(const std::string& id) {
    {
        std::lock_guard guard(lock_);
        if (state_.busy.erase(id) > 0)
            changed();
    }
    running_.release(id);
}

InstalledApp AppCoordinator::installFile(StoreInstaller& installer, const fs::path& package,
                                         const std::string& appID) {
    // The reservation is released whether the install returns or throws.
    running_.reserve(appID);
    try {
        InstalledApp app = installer.installFile(
            package, [this](const std::string& id) { return running_.isRunning(id); });
        running_.release(appID);
        return app;
    } catch (...) {
        running_.release(appID);
        throw;
    }
}

// Same reservation pattern as `installFile`, with the release after the try block on success.
void AppCoordinator::uninstall(StoreInstaller& installer, const std::string& appID) {
    running_.reserve(appID);
    try {
        installer.uninstall(appID,
                            [this](const std::string& id) { return running_.isRunning(id); });
    } catch (...) {
        running_.release(appID);
        throw;
    }
    running_.release(appID);
}

AppCoordinator::Environment AppCoordinator::childEnvironment(Environment environment,
                                                             const InstalledApp& app,
                                                             const fs::path& saveFolder,
                                                             const std::string& languageCode,
                                                             const std::string& profileID) {
    // Existing keys of the same names are overwritten; MORVEX_SWAP_AB is always "0".
    environment["MORVEX_APP_ID"] = app.manifest.id;
    environment["MORVEX_APP_DIR"] = withoutTrailingSeparator(app.directory);
    environment["MORVEX_SAVE_DIR"] = withoutTrailingSeparator(saveFolder);
    environment["MORVEX_LANG"] = languageCode;
    environment["MORVEX_SWAP_AB"] = "0";
    environment["MORVEX_PROFILE_ID"] = profileID;
    // These four are removed even when the caller passed them, so the child never sees them.
    for (const char* name :
         {"MORVEX_PREFIX", "MORVEX_STORE_API", "MORVEX_UPDATE_FEED", "MORVEX_PAGE"})
        environment.erase(name);
    return environment;
}

bool AppCoordinator::launch(const InstalledApp& app, const std::string& profileID,
                            const std::string& languageCode, const Environment& environment) {
    const std::string& id = app.manifest.id;
    // An app already running returns false before any folder is created.
    if (running_.isRunning(id))
        return false;
    const ProfileStore store{profiles_.directory(profileID)};
    const fs::path saveFolder = store.appDirectory(id);
    // The save folder is made before taking the gate, so it can exist even when the launch is then
    // cancelled.
    createDirectoryWithIntermediates(saveFolder);
    const Environment childEnvironment =
        AppCoordinator::childEnvironment(environment, app, saveFolder, languageCode, profileID);
    {
        std::lock_guard gate(profileGate_);
        // The user switched profiles since asking: the app's saves would land
        // in a profile that is no longer shown.
        if (std::optional<std::string> current = profiles_.currentID();
            current && *current != profileID)
            throw Cancelled();
        // The spawn runs inside the registry's launch and under the gate, so no profile change can
        // happen between the check and the registration.
        running_.launch(id, profileID, [&] {
            return ProcessGroup::spawn(app.entryURL(), {}, childEnvironment, app.directory);
        });
    }
    try {
        // Recorded after the gate is released; a failure here does not undo the launch.
        store.recordLaunch(id, std::chrono::system_clock::now());
    } catch (const std::exception&) {
        // The app runs; only its place in the library order is not updated.
    }
    return true;
}

AppCoordinator::ProfileRefusal AppCoordinator::deleteProfile(const std::string& profileID) {
    std::lock_guard gate(profileGate_);
    // Checked under the same gate as launches, so no launch under this profile can register
    // between the check and the deletion.
    for (const RunningApps::Record& record : running_.snapshot())
        if (record.profile == profileID)
            return ProfileRefusal::profileInUse;
    profiles_.deleteProfile(profileID);
    return ProfileRefusal::none;
}

AppCoordinator::ProfileRefusal AppCoordinator::switchProfile(const std::string& profileID,
                                                             Profile& current) {
    std::lock_guard gate(profileGate_);
    // Any running app refuses, whatever its profile; `current` is written only when the switch
    // happened.
    if (!running_.snapshot().empty())
        return ProfileRefusal::appsOpen;
    profiles_.switchTo(profileID);
    current = profiles_.current();
    return ProfileRefusal::none;
}

} // namespace morvex
