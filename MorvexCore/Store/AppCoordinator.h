#pragma once

#include "MorvexCore/Library/AppLibrary.h"
#include "MorvexCore/Library/Profiles.h"
#include "MorvexCore/Library/RunningApps.h"
#include "MorvexCore/Shared/DataRoot.h"
#include "MorvexCore/Shared/Downloader.h"
#include "MorvexCore/Store/StoreInstaller.h"
#include "MorvexCore/Store/StoreUpdateStatus.h"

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

// The work on apps that spans several services: Store jobs (one per app id,
// each holding the app's reservation, with a download row that tells whether
// it downloads, installs or is being cancelled), installs from a file and
// removals under a reservation, launching with the app's own environment, and
// the profile changes that must not pull the saves from under a running app.
//
// Every operation may be called from any thread. Blocking ones are meant for
// worker threads; none of them waits for the caller's thread, so a user
// interface can run them in the background and only mirror the job state.
class AppCoordinator {
public:
    // One row of the download list.
    struct Download {
        std::string id;                 // the app id; at most one job per id
        std::string name;               // shown in the list
        std::optional<double> fraction; // 0 to 1; none before the first usable report
        bool installing = false;        // downloaded; the install proper runs and cannot be stopped
        bool cancelling = false;        // the user asked to stop; the row stays until the job ends

        friend bool operator==(const Download&, const Download&) = default;
    };

    // Every Store job's row, in start order, and the apps whose job holds the reservation.
    struct JobState {
        std::vector<Download> downloads;
        std::set<std::string> busy;

        friend bool operator==(const JobState&, const JobState&) = default;
    };

    // Told after every change of the job state, on whichever thread made it
    // and with the coordinator's lock held: it must return at once and must
    // not call back into the coordinator.
    using Observer = std::function<void()>;

    // What a Store job does with the installer of its start: install or update
    // one app, calling the installing callback before it commits.
    using Operation = std::function<InstalledApp(
        StoreInstaller& installer, const StoreInstaller::IsRunning& isRunning,
        const StoreInstaller::Installing& installing, const Downloader::Progress& progress,
        std::stop_token stop)>;

    // The launch refuses to start an app under a profile that is no longer
    // the current one, and the profile changes refuse while apps run.
    enum class ProfileRefusal { none, profileInUse, appsOpen };

    using Environment = std::map<std::string, std::string>;

    AppCoordinator(Profiles& profiles, RunningApps& running);
    AppCoordinator(const AppCoordinator&) = delete;
    AppCoordinator& operator=(const AppCoordinator&) = delete;

    void setObserver(Observer observer);
    JobState jobState() const;

    // --- Store jobs ---

    static Operation installFromStoreOperation(std::string repo);
    static Operation updateOperation(StoreUpdateStatus status);

    // Adds the job's row. Throws Cancelled when the id already has a job.
    void beginJob(const std::string& id, const std::string& name);
    // The job's body: reserves the app (a refusal is thrown and leaves the app
    // alone), marks it busy, runs the operation and ends the busy state
    // whatever happened. `progress` gets every report unchanged, on the
    // downloading thread. The row stays until endJob.
    InstalledApp runJob(const std::string& id, StoreInstaller& installer,
                        const Operation& operation, const Downloader::Progress& progress,
                        std::stop_token stop);
    // Removes the job's row.
    void endJob(const std::string& id);
    // Marks a downloading row as cancelling. False when there is no such row
    // (no job, already cancelling, or installing, which runs to its end); the
    // caller then leaves the job's stop source alone.
    bool markCancelling(const std::string& id);
    // Drops the busy mark, then releases the reservation.
    void endBusy(const std::string& id);

    // --- Installing from a file and removing, under the app's reservation ---

    InstalledApp installFile(StoreInstaller& installer, const std::filesystem::path& package,
                             const std::string& appID);
    void uninstall(StoreInstaller& installer, const std::string& appID);

    // --- Launching ---

    // The launcher's environment with the app's six variables set and the
    // launcher's own four removed.
    static Environment childEnvironment(Environment environment, const InstalledApp& app,
                                        const std::filesystem::path& saveFolder,
                                        const std::string& languageCode,
                                        const std::string& profileID);
    // Starts the app in its own process group under the profile and records
    // the launch time there (a failure to record is ignored). False when the
    // app runs already; throws the registry's refusal or the spawn's error;
    // throws Cancelled when the profile is no longer the current one.
    bool launch(const InstalledApp& app, const std::string& profileID,
                const std::string& languageCode, const Environment& environment);

    // --- Profile changes that protect running apps ---

    // Refuses with profileInUse while an app launched under the profile runs.
    ProfileRefusal deleteProfile(const std::string& profileID);
    // Refuses with appsOpen while any app runs; otherwise switches and
    // answers the new current profile in `current`.
    ProfileRefusal switchProfile(const std::string& profileID, Profile& current);

private:
    void changed();
    Download* downloadRow(const std::string& id, bool allowInstalling);

    Profiles& profiles_;
    RunningApps& running_;

    mutable std::mutex lock_;
    JobState state_;
    Observer observer_;

    // Held across the running-app check and the profile change, and across a
    // launch's check of the current profile and its registration.
    std::mutex profileGate_;
};

} // namespace morvex
