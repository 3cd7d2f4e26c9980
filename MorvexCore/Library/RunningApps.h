#pragma once

#include "MorvexCore/Shared/DataRoot.h"
#include "MorvexCore/System/DelayedTasks.h"
#include "MorvexCore/System/Error.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace morvex {

// The apps the launcher started and that still run, kept across restarts in
// device/running.json, and the apps reserved while they are installed,
// updated or removed. One per data root; every operation may be called from
// any thread and holds the lock for its whole run.
class RunningApps {
public:
    struct Record {
        std::string id;          // the app id
        std::int32_t pid = 0;    // leads its own process group, so also the group's id
        std::uint64_t started{}; // process start, microseconds since 1970; 0 when unknown
        std::string profile;     // the profile it was launched under
        // The boot and the start in clock ticks since it: they name the
        // process whatever the clock is set to later. Empty and 0 where they
        // could not be read, and in the records of older versions until
        // they are found alive again.
        std::string bootID;
        std::uint64_t startTicks = 0;

        friend bool operator==(const Record&, const Record&) = default;
    };

    // Why a launch or a reservation was refused. The payload is the app id.
    class Refusal : public Error {
    public:
        enum class Kind { running, busy };

        Refusal(Kind kind, std::string appID);
        static Refusal running(std::string appID) { return {Kind::running, std::move(appID)}; }
        static Refusal busy(std::string appID) { return {Kind::busy, std::move(appID)}; }

        Kind kind() const noexcept { return kind_; }
        const std::string& appID() const noexcept { return appID_; }

        friend bool operator==(const Refusal& a, const Refusal& b) {
            return a.kind_ == b.kind_ && a.appID_ == b.appID_;
        }

    private:
        Kind kind_;
        std::string appID_;
    };

    // Starts the app and gives its process id, or throws. It runs under the
    // registry's lock and must not call back into the registry.
    using SpawnStep = std::function<std::int32_t()>;

    // Reads running.json, keeps the records whose process is still the same
    // one and writes the file back at once. Cannot fail.
    explicit RunningApps(const DataRoot& root);
    // Pending forced stops are dropped.
    ~RunningApps() = default;
    RunningApps(const RunningApps&) = delete;
    RunningApps& operator=(const RunningApps&) = delete;

    const std::filesystem::path& file() const noexcept { return file_; }

    // The live records, sorted by app id.
    std::vector<Record> snapshot();
    bool isRunning(const std::string& appID);
    bool isReserved(const std::string& appID);
    // Refuses with Refusal::running or Refusal::busy; otherwise runs the spawn
    // step and records the child. A spawn error is rethrown and records nothing.
    void launch(const std::string& appID, const std::string& profileId, const SpawnStep& spawn);
    // Drops the app's record when it names that process.
    void forget(const std::string& appID, std::int32_t pid);
    // Refuses with Refusal::running or Refusal::busy.
    void reserve(const std::string& appID);
    void release(const std::string& appID);
    // SIGTERM to the app's process group now, and SIGKILL once the grace
    // period (seconds) has passed if the very same record is still live.
    // Nothing happens when the app does not run.
    void stop(const std::string& appID, double gracePeriod);

    // Whether the recorded process still runs: the process with that id
    // started at the recorded moment (boot and ticks, or for older records
    // the time of day), or (when it is gone) its group still has members.
    // Nothing of an earlier boot runs.
    static bool processAlive(const Record& record);

    static std::string encodeRecords(const std::vector<Record>& records);
    // Nothing unless the text is an array of complete, well-typed records.
    static std::optional<std::vector<Record>> decodeRecords(std::string_view json);

private:
    void prune();
    void save();
    std::vector<Record> sortedRecords() const;
    std::optional<Record> liveRecord(const std::string& appID);

    std::filesystem::path file_;
    std::mutex lock_;
    std::map<std::string, Record> records_;
    std::set<std::string> reserved_;
    // Last, so that it stops before the state its tasks use goes away.
    DelayedTasks delayed_;
};

} // namespace morvex
