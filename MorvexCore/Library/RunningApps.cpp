#include "MorvexCore/Library/RunningApps.h"

#include "MorvexCore/Shared/JSONFields.h"
#include "MorvexCore/System/AtomicFile.h"
#include "MorvexCore/System/ProcessInfo.h"
#include "MorvexCore/System/TextFile.h"

#include <chrono>
#include <cmath>
#include <csignal>
#include <limits>
#include <nlohmann/json.hpp>

namespace morvex {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Thousands of records, far more than any launcher ever has running; a bigger
// file is not ours.
constexpr std::uint64_t maxFileBytes = 1 << 20;

std::string describe(RunningApps::Refusal::Kind kind, const std::string& appID) {
    if (kind == RunningApps::Refusal::Kind::running)
        return appID + " is running; quit it first";
    return appID + " is being updated; try again when it is done";
}

std::optional<RunningApps::Record> decodeRecord(const json& value) {
    if (!value.is_object())
        return std::nullopt;
    auto id = value.find("id");
    auto pid = value.find("pid");
    auto started = value.find("started");
    auto profile = value.find("profile");
    if (id == value.end() || pid == value.end() || started == value.end() || profile == value.end())
        return std::nullopt;
    if (!id->is_string() || !profile->is_string() || !pid->is_number_integer() ||
        !started->is_number_unsigned())
        return std::nullopt;
    std::int64_t pidValue;
    if (pid->is_number_unsigned()) {
        if (pid->get<std::uint64_t>() > std::numeric_limits<std::int32_t>::max())
            return std::nullopt;
        pidValue = static_cast<std::int64_t>(pid->get<std::uint64_t>());
    } else {
        pidValue = pid->get<std::int64_t>();
        if (pidValue < std::numeric_limits<std::int32_t>::min())
            return std::nullopt;
    }
    RunningApps::Record record{id->get<std::string>(),
                               static_cast<std::int32_t>(pidValue),
                               started->get<std::uint64_t>(),
                               profile->get<std::string>(),
                               {},
                               0};
    // Records of older versions have neither; a record with one has both.
    auto boot = value.find("boot_id");
    auto ticks = value.find("start_ticks");
    if ((boot == value.end()) != (ticks == value.end()))
        return std::nullopt;
    if (boot != value.end()) {
        if (!boot->is_string() || boot->get_ref<const std::string&>().empty() ||
            !ticks->is_number_unsigned())
            return std::nullopt;
        record.bootID = boot->get<std::string>();
        record.startTicks = ticks->get<std::uint64_t>();
    }
    return record;
}

// Gives the record the boot and start ticks of its process, when both can be read.
void identify(RunningApps::Record& record) {
    std::optional<std::string> boot = bootID();
    std::optional<std::uint64_t> ticks = processStartTicks(record.pid);
    if (boot && ticks) {
        record.bootID = *boot;
        record.startTicks = *ticks;
    }
}

// Seconds as a steady-clock delay; nonsense becomes no delay, and anything
// beyond a day is cut to a day.
std::chrono::steady_clock::duration gracePeriodDelay(double seconds) {
    if (!(seconds > 0))
        return {};
    seconds = std::min(seconds, 86400.0);
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(seconds));
}

} // namespace

RunningApps::Refusal::Refusal(Kind kind, std::string appID)
    : Error(describe(kind, appID)), kind_(kind), appID_(std::move(appID)) {}

RunningApps::RunningApps(const DataRoot& root) : file_(root.device() / "running.json") {
    std::lock_guard guard(lock_);
    if (std::optional<std::string> text = readWholeFileIfPossible(file_, maxFileBytes)) {
        if (std::optional<std::vector<Record>> records = decodeRecords(*text)) {
            for (Record& record : *records) {
                if (!processAlive(record))
                    continue;
                // A record of an older version found alive by its time of
                // day gets the identity that survives a step of the clock.
                if (record.bootID.empty() && processStartTime(record.pid) == record.started)
                    identify(record);
                records_[record.id] = std::move(record);
            }
        }
    }
    save();
}

std::vector<RunningApps::Record> RunningApps::snapshot() {
    std::lock_guard guard(lock_);
    prune();
    return sortedRecords();
}

bool RunningApps::isRunning(const std::string& appID) {
    std::lock_guard guard(lock_);
    prune();
    return records_.contains(appID);
}

bool RunningApps::isReserved(const std::string& appID) {
    std::lock_guard guard(lock_);
    return reserved_.contains(appID);
}

void RunningApps::launch(const std::string& appID, const std::string& profileId,
                         const SpawnStep& spawn) {
    std::lock_guard guard(lock_);
    prune();
    if (records_.contains(appID))
        throw Refusal::running(appID);
    if (reserved_.contains(appID))
        throw Refusal::busy(appID);
    std::int32_t pid = spawn();
    Record record{appID, pid, processStartTime(pid).value_or(0), profileId, {}, 0};
    identify(record);
    records_[appID] = std::move(record);
    save();
}

void RunningApps::forget(const std::string& appID, std::int32_t pid) {
    std::lock_guard guard(lock_);
    auto it = records_.find(appID);
    if (it == records_.end() || it->second.pid != pid)
        return;
    records_.erase(it);
    save();
}

void RunningApps::reserve(const std::string& appID) {
    std::lock_guard guard(lock_);
    prune();
    if (records_.contains(appID))
        throw Refusal::running(appID);
    if (!reserved_.insert(appID).second)
        throw Refusal::busy(appID);
}

void RunningApps::release(const std::string& appID) {
    std::lock_guard guard(lock_);
    reserved_.erase(appID);
}

void RunningApps::stop(const std::string& appID, double gracePeriod) {
    std::optional<Record> signalled = liveRecord(appID);
    if (!signalled)
        return;
    ::kill(-signalled->pid, SIGTERM);
    delayed_.runAfter(gracePeriodDelay(gracePeriod), [this, record = *signalled] {
        // Only the very process that was asked to stop; an app started again
        // under the same id in the meantime is left alone.
        if (liveRecord(record.id) == record)
            ::kill(-record.pid, SIGKILL);
    });
}

bool RunningApps::processAlive(const Record& record) {
    // Process ids 0 and 1 never name a launched app, and a signal to the
    // "group" -1 would reach every process there is.
    if (record.pid < 2)
        return false;
    // The time of day of a start moves when the clock is stepped, and so with
    // it a restarted launcher's reading of it; the boot and the ticks since
    // it do not.
    std::optional<std::string> boot = record.bootID.empty() ? std::nullopt : bootID();
    if (boot) {
        if (*boot != record.bootID)
            return false;
        if (std::optional<std::uint64_t> ticks = processStartTicks(record.pid))
            return *ticks == record.startTicks;
        return processGroupExists(record.pid);
    }
    if (std::optional<std::uint64_t> started = processStartTime(record.pid))
        return *started == record.started;
    return processGroupExists(record.pid);
}

std::string RunningApps::encodeRecords(const std::vector<Record>& records) {
    json array = json::array();
    for (const Record& record : records) {
        // json objects keep their members sorted by name: (boot_id), id, pid,
        // profile, (start_ticks), started. Older versions ignore the two new ones.
        json object{{"id", record.id},
                    {"pid", record.pid},
                    {"started", record.started},
                    {"profile", record.profile}};
        if (!record.bootID.empty()) {
            object["boot_id"] = record.bootID;
            object["start_ticks"] = record.startTicks;
        }
        array.push_back(std::move(object));
    }
    return array.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

std::optional<std::vector<RunningApps::Record>> RunningApps::decodeRecords(std::string_view text) {
    // Each record is checked as soon as it is read, so a file of junk fails
    // at its first element without being built whole.
    std::vector<Record> records;
    const bool read = json_fields::readRecords(
        text, json_fields::Records::array, [&records](std::string_view, json&& element) {
            std::optional<Record> record = decodeRecord(element);
            if (!record)
                return false;
            records.push_back(std::move(*record));
            return true;
        });
    if (!read)
        return std::nullopt;
    return records;
}

void RunningApps::prune() {
    std::size_t dropped =
        std::erase_if(records_, [](const auto& entry) { return !processAlive(entry.second); });
    if (dropped > 0)
        save();
}

void RunningApps::save() {
    // The file is a best-effort mirror of the records in memory: a failure to
    // write it changes nothing else.
    try {
        std::string text = encodeRecords(sortedRecords());
        createDirectoryWithIntermediates(file_.parent_path());
        writeFileAtomically(file_, text);
    } catch (const std::exception&) {
    }
}

std::vector<RunningApps::Record> RunningApps::sortedRecords() const {
    std::vector<Record> records;
    records.reserve(records_.size());
    for (const auto& [id, record] : records_) // std::map keeps the ids in byte order
        records.push_back(record);
    return records;
}

std::optional<RunningApps::Record> RunningApps::liveRecord(const std::string& appID) {
    std::lock_guard guard(lock_);
    prune();
    auto it = records_.find(appID);
    if (it == records_.end())
        return std::nullopt;
    return it->second;
}

} // namespace morvex
