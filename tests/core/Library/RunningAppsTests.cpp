/*
 * Tests the RunningApps registry, which launches children through a spawn step, records them in
 * running.json under the data root's device folder, refuses second starts and reserved ids, stops
 * children with a grace period, and rebuilds its state from the file when it is constructed. The
 * fixture writes shell scripts into a temporary folder, and spawnOf turns them into spawn steps.
 * recordsInFile reads the file back through decodeRecords so that it can be compared with
 * snapshot. Other tests write crafted running.json text before constructing a registry, then check
 * which records survive and that damaged or oversized files are reset to an empty array. The last
 * test drives one registry from eight threads and waits until the file, the snapshot and the live
 * children agree.
 */
#include "MorvexCore/Library/ProcessGroup.h"
#include "MorvexCore/Library/RunningApps.h"
#include "MorvexCore/Shared/PackageError.h"
#include "MorvexCore/System/ProcessInfo.h"
#include "tests/support/ChildProcesses.h"
#include "tests/support/TemporaryFolder.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <thread>
#include <unistd.h>

namespace morvex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Record = RunningApps::Record;
using Refusal = RunningApps::Refusal;
using test::processState;
using test::readFile;
using test::TemporaryFolder;
using test::waitUntil;
using test::writeFile;

constexpr const char* profileID = "0123456789abcdef";

// A record as older versions wrote it: without the boot and start ticks.
Record olderRecord(std::string id, std::int32_t pid, std::uint64_t started, std::string profile) {
    // The braces leave bootID empty and startTicks zero. PrettyPrintedWithSortedMembersAndRecords
    // shows that such a record encodes with only id, pid, profile and started.
    return Record{std::move(id), pid, started, std::move(profile), {}, 0};
}

// The record with the boot and start ticks of its live process, as the
// registry records it.
Record identified(Record record) {
    // value_or keeps the record usable where the system reports no boot id; the record then simply
    // holds an empty bootID.
    record.bootID = bootID().value_or("");
    // A pid whose start ticks cannot be read gets 0, so the result only matches a registry record
    // if the process is alive.
    record.startTicks = processStartTicks(record.pid).value_or(0);
    return record;
}

// Each test gets a fresh temporary folder. The registry lives in root.device(), below folder/data.
class RunningAppsTest : public ::testing::Test {
protected:
    TemporaryFolder folder;
    DataRoot root{folder / "data"};

    void SetUp() override {
        // Children that keep running until they are signalled. "exec" keeps
        // each one a single process, so nothing is orphaned when it is killed.
        test::writeScript(folder / "honours-term", "exec /bin/sleep 60\n");
        // The READY file is written only after the trap is installed, so a test that waits for it
        // knows a SIGTERM will be ignored rather than ending the shell early.
        test::writeScript(folder / "ignores-term",
                          "trap '' TERM\nif [ -n \"$READY\" ]; then echo > \"$READY\"; fi\n"
                          "exec /bin/sleep 60\n");
        // Used for a child that is already dead by the time a second registry reads the file.
        test::writeScript(folder / "ends-at-once", "exit 0\n");
    }

    // The step captures script and ready by value, so it stays valid when launch runs it after the
    // caller's strings have gone. Children start with folder as their working directory.
    RunningApps::SpawnStep spawnOf(const std::string& script, const std::string& ready = "") {
        return [this, script, ready] {
            std::map<std::string, std::string> environment;
            // READY is set only when a ready file is asked for; otherwise the child gets no extra
            // environment.
            if (!ready.empty())
                environment["READY"] = (folder / ready).string();
            return ProcessGroup::spawn(folder / script, {}, environment, folder.path());
        };
    }

    // Creates the device directory first, because the file may be written before any RunningApps
    // for this root exists.
    void writeRegistry(const std::string& text) {
        fs::create_directories(root.device());
        writeFile(root.device() / "running.json", text);
    }

    // Yields nullopt when the file does not decode, so comparing it with any vector fails on a
    // damaged file.
    std::optional<std::vector<Record>> recordsInFile() {
        return RunningApps::decodeRecords(readFile(root.device() / "running.json"));
    }

    // Polls for up to 10 seconds until processState has no value for pid, meaning the process has
    // ended and been reaped.
    static bool gone(pid_t pid) {
        return waitUntil([&] { return !processState(pid).has_value(); }, 10s);
    }

    // Compares both the Refusal value and its message. Any other exception leaves the lambda and
    // fails the test.
    static void expectRefusal(const std::function<void()>& action, const Refusal& expected) {
        try {
            action();
            ADD_FAILURE() << "not refused";
        } catch (const Refusal& refusal) {
            EXPECT_EQ(refusal, expected);
            EXPECT_STREQ(refusal.what(), expected.what());
        }
    }

    // The spawn step flags that it ran and returns 1 through the comma operator. A refused launch
    // must throw before calling the step, so no child is ever started for it.
    static void expectLaunchRefused(RunningApps& apps, const std::string& id,
                                    const Refusal& expected) {
        bool spawned = false;
        expectRefusal([&] { apps.launch(id, profileID, [&] { return spawned = true, 1; }); },
                      expected);
        EXPECT_FALSE(spawned) << "the spawn step ran";
    }
};

// An empty registry still writes "[]\n". After a launch, pgid equal to pid shows the child leads
// its own group, which is what lets a signal to -pid reach it. identified(record) being equal to
// record shows that the registry stored boot and start ticks matching the live process.
TEST_F(RunningAppsTest, LaunchRecordsTheChildAndRefusesASecondStart) {
    RunningApps apps(root);
    EXPECT_TRUE(apps.snapshot().empty());
    EXPECT_EQ(readFile(apps.file()), "[]\n");

    apps.launch("com.example.game", profileID, spawnOf("honours-term"));
    std::vector<Record> records = apps.snapshot();
    ASSERT_EQ(records.size(), 1u);
    const Record& record = records[0];
    EXPECT_EQ(record.id, "com.example.game");
    EXPECT_EQ(record.profile, profileID);
    EXPECT_EQ(::getpgid(record.pid), record.pid);
    EXPECT_EQ(record.started, processStartTime(record.pid));
    EXPECT_EQ(record, identified(record));
    EXPECT_FALSE(record.bootID.empty());
    EXPECT_TRUE(apps.isRunning("com.example.game"));
    EXPECT_EQ(recordsInFile(), records);

    // Once an id is running, both launch and reserve refuse it with the same running refusal.
    expectLaunchRefused(apps, "com.example.game", Refusal::running("com.example.game"));
    expectRefusal([&] { apps.reserve("com.example.game"); }, Refusal::running("com.example.game"));
    EXPECT_STREQ(Refusal::running("com.example.game").what(),
                 "com.example.game is running; quit it first");

    ::kill(-record.pid, SIGKILL);
    EXPECT_TRUE(gone(record.pid));
    EXPECT_FALSE(apps.isRunning("com.example.game"));
    EXPECT_EQ(recordsInFile(), std::vector<Record>{});
}

// A reservation makes both reserve and launch fail with busy. release may be repeated and may name
// an id that was never reserved.
TEST_F(RunningAppsTest, ReservationsBlockLaunchesUntilReleased) {
    RunningApps apps(root);
    apps.reserve("com.example.game");
    EXPECT_TRUE(apps.isReserved("com.example.game"));
    expectRefusal([&] { apps.reserve("com.example.game"); }, Refusal::busy("com.example.game"));
    expectLaunchRefused(apps, "com.example.game", Refusal::busy("com.example.game"));
    EXPECT_STREQ(Refusal::busy("com.example.game").what(),
                 "com.example.game is being updated; try again when it is done");
    EXPECT_FALSE(apps.isReserved("com.example.other"));

    apps.release("com.example.game");
    apps.release("com.example.game");
    apps.release("com.example.never");
    EXPECT_FALSE(apps.isReserved("com.example.game"));
    apps.launch("com.example.game", profileID, spawnOf("honours-term"));
    EXPECT_TRUE(apps.isRunning("com.example.game"));
    // A grace of 0 ends the child right away, so no process outlives the test.
    apps.stop("com.example.game", 0);
}

// A PackageError thrown by the spawn step passes unchanged out of launch, and neither the snapshot
// nor the file gains a record.
TEST_F(RunningAppsTest, FailedSpawnRecordsNothing) {
    RunningApps apps(root);
    try {
        apps.launch("com.example.game", profileID,
                    [&] { return ProcessGroup::spawn(folder / "missing", {}, {}, folder.path()); });
        ADD_FAILURE() << "launched";
    } catch (const PackageError& error) {
        EXPECT_EQ(error, PackageError::io("cannot start missing: No such file or directory"));
    }
    EXPECT_TRUE(apps.snapshot().empty());
    EXPECT_EQ(recordsInFile(), std::vector<Record>{});
    // The lock was given back: the next launch goes through.
    apps.launch("com.example.game", profileID, spawnOf("honours-term"));
    EXPECT_TRUE(apps.isRunning("com.example.game"));
    apps.stop("com.example.game", 0);
}

// stop returns before the child is gone, which shows that the forced kill is scheduled for later
// rather than awaited.
TEST_F(RunningAppsTest, StopEndsAChildThatIgnoresTermOnceTheGracePeriodHasPassed) {
    RunningApps apps(root);
    apps.launch("com.example.stubborn", profileID, spawnOf("ignores-term", "ready"));
    ASSERT_TRUE(waitUntil([&] { return fs::exists(folder / "ready"); }, 10s));
    pid_t pid = apps.snapshot().at(0).pid;

    // Half a second, so the lower bound checked below is 400 ms, leaving 100 ms of slack under the
    // grace period.
    const double grace = 0.5;
    auto stopped = std::chrono::steady_clock::now();
    apps.stop("com.example.stubborn", grace);
    EXPECT_TRUE(apps.isRunning("com.example.stubborn")) << "SIGTERM is ignored";
    // The kill is due when the grace period ends; a child that is still there
    // a second later was not killed (it would otherwise sleep for a minute).
    const auto deadline = stopped + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                        std::chrono::duration<double>(grace) + 1s);
    while (apps.isRunning("com.example.stubborn") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(apps.isRunning("com.example.stubborn"))
        << "still running a second after the grace period";
    EXPECT_GE(std::chrono::steady_clock::now() - stopped, std::chrono::milliseconds(400))
        << "killed before the grace period was over";
    EXPECT_TRUE(gone(pid));
    EXPECT_EQ(recordsInFile(), std::vector<Record>{});
}

// The first child ends within the grace period and the id is launched again. The kill that is
// still pending for the first stop must not reach the second child.
TEST_F(RunningAppsTest, StopSparesAnAppStartedAgainWithinTheGracePeriod) {
    RunningApps apps(root);
    apps.launch("com.example.game", profileID, spawnOf("honours-term"));
    Record first = apps.snapshot().at(0);
    // Long enough that the relaunch below falls inside it even on a slow machine.
    const auto grace = 2s;
    auto stopped = std::chrono::steady_clock::now();
    apps.stop("com.example.game", std::chrono::duration<double>(grace).count());
    ASSERT_TRUE(waitUntil([&] { return !apps.isRunning("com.example.game"); }, 10s));

    apps.launch("com.example.game", profileID, spawnOf("honours-term"));
    Record second = apps.snapshot().at(0);
    // The new record differs from the first, by pid or start, so the registry can tell the two
    // processes apart.
    EXPECT_NE(second, first);
    std::this_thread::sleep_until(stopped + grace + 1s); // past the first stop's grace period
    EXPECT_TRUE(apps.isRunning("com.example.game"));
    // A zombie, or no state at all, counts as dead here, so this asserts that the second child is
    // really alive.
    EXPECT_NE(processState(second.pid).value_or('Z'), 'Z');
    EXPECT_EQ(apps.snapshot(), std::vector<Record>{second});

    apps.stop("com.example.game", 0);
    EXPECT_TRUE(gone(second.pid));
}

// forget with the matching pid removes the record while a kill is still pending. Because the child
// ignores TERM, finding it alive after the grace period plus 500 ms shows that no kill was sent.
TEST_F(RunningAppsTest, StopSendsNoKillOnceTheRecordIsGone) {
    RunningApps apps(root);
    apps.launch("com.example.stubborn", profileID, spawnOf("ignores-term", "ready"));
    ASSERT_TRUE(waitUntil([&] { return fs::exists(folder / "ready"); }, 10s));
    pid_t pid = apps.snapshot().at(0).pid;
    // Long enough that the record is surely forgotten before it ends.
    const auto grace = 1s;
    auto stopped = std::chrono::steady_clock::now();
    apps.stop("com.example.stubborn", std::chrono::duration<double>(grace).count());
    apps.forget("com.example.stubborn", pid);
    std::this_thread::sleep_until(stopped + grace + 500ms);
    EXPECT_NE(processState(pid).value_or('Z'), 'Z') << "killed although no longer registered";
    ::kill(-pid, SIGKILL);
    EXPECT_TRUE(gone(pid));
}

// A stop for an id that is not running must leave other children alone. The 100 ms sleep gives a
// misdirected signal time to land.
TEST_F(RunningAppsTest, StopOfAnAppThatDoesNotRunSendsNothing) {
    RunningApps apps(root);
    apps.launch("com.example.game", profileID, spawnOf("honours-term"));
    apps.stop("com.example.other", 0);
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(apps.isRunning("com.example.game"));
    apps.stop("com.example.game", 0);
    EXPECT_TRUE(waitUntil([&] { return !apps.isRunning("com.example.game"); }, 10s));
}

// What a previous run of the launcher left in running.json, and what a new
// registry keeps of it.
TEST_F(RunningAppsTest, RestartKeepsLiveRecordsAndDropsDeadAndReusedOnes) {
    // The test process's own start time. Records claiming this pid are live only when they carry
    // exactly this value.
    std::uint64_t ownStart = *processStartTime(::getpid());
    // Optional, since the start of pid 1 may not be readable; such a record uses 0 instead.
    std::optional<std::uint64_t> initStart = processStartTime(1);
    // Spawned and waited for until reaped, so its pid stands for a process that has ended.
    pid_t dead = ProcessGroup::spawn("/bin/true", {}, {}, folder.path());
    ASSERT_TRUE(gone(dead));
    pid_t live = ProcessGroup::spawn(folder / "honours-term", {}, {}, folder.path());
    // A live child written without boot or ticks, as the registry must still recognise such
    // records.
    Record kept =
        olderRecord("com.example.live", live, *processStartTime(live), "00000000000000aa");

    struct Entry {
        const char* why;
        Record record;
    };
    // Of these entries only kept and the last com.example.twice record survive. A dead duplicate
    // does not displace a live record, while a live duplicate that comes later replaces a dead
    // earlier one.
    const std::vector<Entry> entries = {
        {"pid 0", olderRecord("com.example.zero", 0, 0, profileID)},
        {"negative pid", olderRecord("com.example.negative", -5, 0, profileID)},
        {"init: a group signal to it would reach everything",
         olderRecord("com.example.init", 1, initStart.value_or(0), profileID)},
        {"reused pid: our own process with another start time",
         olderRecord("com.example.reused", ::getpid(), ownStart + 1, profileID)},
        {"dead pid", olderRecord("com.example.dead", dead, 1, profileID)},
        {"live", kept},
        {"the same id again, dead: does not replace the live one",
         olderRecord("com.example.live", dead, 1, profileID)},
        {"a later live entry replaces an earlier dead one",
         olderRecord("com.example.twice", dead, 1, profileID)},
        {"", olderRecord("com.example.twice", ::getpid(), ownStart, "00000000000000bb")},
    };
    std::vector<Record> records;
    for (const Entry& entry : entries)
        records.push_back(entry.record);
    writeRegistry(RunningApps::encodeRecords(records));

    {
        RunningApps apps(root);
        // Records of older versions found alive are given their boot and ticks.
        std::vector<Record> expected{
            identified(kept),
            identified(olderRecord("com.example.twice", ::getpid(), ownStart, "00000000000000bb"))};
        EXPECT_EQ(apps.snapshot(), expected);
        EXPECT_EQ(recordsInFile(), expected);
        // forget only removes a record whose pid matches; a pid of getpid()+1 leaves it in place,
        // and the matching call rewrites the file.
        apps.forget("com.example.twice", ::getpid() + 1); // another process: kept
        apps.forget("com.example.twice", ::getpid());
        EXPECT_EQ(recordsInFile(), std::vector<Record>{identified(kept)});
    }
    // The app keeps running while the launcher is away, and is found again.
    RunningApps restarted(root);
    EXPECT_EQ(restarted.snapshot(), std::vector<Record>{identified(kept)});
    restarted.stop("com.example.live", 0);
    EXPECT_TRUE(gone(live));
    EXPECT_TRUE(restarted.snapshot().empty());
}

// Records outlive the registry that wrote them. The quick child exits on its own, so only
// com.example.game is kept on restart.
TEST_F(RunningAppsTest, LaunchedAppsAreFoundAgainAfterARestart) {
    pid_t quick;
    {
        RunningApps apps(root);
        apps.launch("com.example.game", "00000000000000aa", spawnOf("honours-term"));
        // The step stores the pid in quick as well as returning it, so the test can wait for that
        // child to end.
        apps.launch("com.example.quick", profileID,
                    [&] { return quick = spawnOf("ends-at-once")(); });
    }
    ASSERT_TRUE(gone(quick));
    RunningApps restarted(root);
    std::vector<Record> records = restarted.snapshot();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].id, "com.example.game");
    EXPECT_EQ(records[0].profile, "00000000000000aa");
    EXPECT_EQ(recordsInFile(), records);
    restarted.stop("com.example.game", 0);
    EXPECT_TRUE(gone(records[0].pid));
}

// Each case writes text to the file and builds a new registry. A valid record names the test
// process with its real start time, so it counts as live. Any decoding failure empties the whole
// registry and rewrites the file as an empty array, which recordsInFile then decodes as an empty
// vector.
TEST_F(RunningAppsTest, DamagedFilesCountAsEmptyAndAreRewritten) {
    pid_t self = ::getpid();
    std::string own = std::to_string(*processStartTime(self));
    std::string pid = std::to_string(self);
    auto entry = [&](const std::string& members) { return "[{" + members + "}]"; };
    const std::string valid =
        R"("id": "com.a.b", "pid": )" + pid + R"(, "started": )" + own + R"(, "profile": "p")";
    struct Case {
        const char* name;
        std::string text;
        bool kept;
    };
    // boot_id and start_ticks are accepted only together, with a non-empty boot and non-negative
    // ticks. A single malformed record, or invalid UTF-8, discards the entire file.
    const Case cases[] = {
        {"valid", entry(valid), true},
        {"extra members are ignored", entry(valid + R"(, "colour": "red")"), true},
        {"not JSON", "{{{", false},
        {"an object, not an array", "{" + valid + "}", false},
        {"missing member", entry(R"("id": "com.a.b", "pid": )" + pid + R"(, "started": )" + own),
         false},
        {"pid as text",
         entry(R"("id": "com.a.b", "pid": ")" + pid + R"(", "started": )" + own +
               R"(, "profile": "p")"),
         false},
        {"pid beyond 32 bits",
         entry(R"("id": "com.a.b", "pid": 4294967296, "started": 1, "profile": "p")"), false},
        {"negative started", entry(R"("id": "com.a.b", "pid": 5, "started": -1, "profile": "p")"),
         false},
        {"fractional started",
         entry(R"("id": "com.a.b", "pid": 5, "started": 1.5, "profile": "p")"), false},
        {"one bad record spoils the file", "[{" + valid + R"(}, {"id": 5})" + "]", false},
        {"boot without start ticks", entry(valid + R"(, "boot_id": "b")"), false},
        {"start ticks without boot", entry(valid + R"(, "start_ticks": 5)"), false},
        {"empty boot", entry(valid + R"(, "boot_id": "", "start_ticks": 5)"), false},
        {"negative start ticks", entry(valid + R"(, "boot_id": "b", "start_ticks": -5)"), false},
        {"invalid UTF-8",
         entry(R"("id": "com.a.b)"
               "\xFF"
               R"(", "pid": 5, "started": 1, "profile": "p")"),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeRegistry(c.text);
        RunningApps apps(root);
        std::vector<Record> expected;
        if (c.kept)
            expected.push_back(
                identified(olderRecord("com.a.b", self, *processStartTime(self), "p")));
        EXPECT_EQ(apps.snapshot(), expected);
        EXPECT_EQ(recordsInFile(), expected);
    }
    // With the device folder removed entirely, a new registry recreates it and writes "[]\n".
    fs::remove_all(root.device());
    RunningApps fresh(root);
    EXPECT_EQ(readFile(fresh.file()), "[]\n");
}

// The reader of the file itself: what it keeps, in file order, and what
// spoils the whole file.
TEST(RunningAppsFileTest, ReadsRecordsByTheFilesRules) {
    // Builds one compact record object; started is always 7, and more is appended before the
    // closing brace.
    auto record = [](const std::string& id, int pid, const std::string& more = "") {
        return R"({"id":")" + id + R"(","pid":)" + std::to_string(pid) +
               R"(,"started":7,"profile":"p")" + more + "}";
    };
    // Nested objects as the value of an extra member, so that the deepest of
    // them lies `depth` levels below the top of the file.
    auto nested = [](int depth) {
        std::string value;
        for (int i = 2; i < depth; ++i)
            value += R"({"x":)";
        value += "0";
        for (int i = 2; i < depth; ++i)
            value += "}";
        return R"(,"extra":)" + value;
    };
    using Records = std::vector<Record>;
    struct Case {
        const char* name;
        std::string text;
        std::optional<Records> expected;
    };
    // decodeRecords keeps duplicates in file order; they are resolved by the registry when it
    // loads the file, as RestartKeepsLiveRecordsAndDropsDeadAndReusedOnes shows. A repeated member
    // takes its last value. One level past 64, a malformed element, a non-array top level,
    // truncation or trailing text all give nullopt.
    const Case cases[] = {
        {"empty", "[]", Records{}},
        {"the same id twice, both kept in file order",
         "[" + record("b", 5) + "," + record("a", 6) + "," + record("b", 7) + "]",
         Records{olderRecord("b", 5, 7, "p"), olderRecord("a", 6, 7, "p"),
                 olderRecord("b", 7, 7, "p")}},
        {"a repeated member keeps its last value",
         R"([{"id":"a","pid":1,"pid":9,"started":7,"profile":"p"}])",
         Records{olderRecord("a", 9, 7, "p")}},
        {"extra members, nested to the deepest level allowed",
         "[" + record("a", 5, nested(64)) + "]", Records{olderRecord("a", 5, 7, "p")}},
        {"nested one level deeper", "[" + record("a", 5, nested(65)) + "]", std::nullopt},
        {"a record of the wrong shape after a good one", "[" + record("a", 5) + R"(,{"id":"b"}])",
         std::nullopt},
        {"an element that is an array", "[[" + record("a", 5) + "]]", std::nullopt},
        {"an element that is a number", "[" + record("a", 5) + ",5]", std::nullopt},
        {"an object of records", R"({"a":)" + record("a", 5) + "}", std::nullopt},
        {"a plain value", "7", std::nullopt},
        {"cut short", "[" + record("a", 5), std::nullopt},
        {"text after it", "[] []", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RunningApps::decodeRecords(c.text), c.expected) << c.name;

    // A file as long as the bound, of valid records, reads whole.
    std::string text = "[";
    Records expected;
    // Each record adds about 70 bytes, so the loop stops with a length between (1 << 20) - 128 and
    // just under 1 MiB. pid equals the index, which keeps every record distinct.
    while (text.size() < (1u << 20) - 128) {
        expected.push_back(olderRecord("io.example.app" + std::to_string(expected.size()),
                                       static_cast<std::int32_t>(expected.size()), 7, "p"));
        text += record(expected.back().id, expected.back().pid) + ",";
    }
    // Replaces the last comma with the closing bracket.
    text.back() = ']';
    EXPECT_EQ(RunningApps::decodeRecords(text), expected);
}

// Start times of day are counted from the boot time, which moves when the
// clock is stepped: a launcher restarted after a step reads another start for
// the same process. The boot and the ticks since it name the process instead;
// records of older versions are still told by their time of day.
TEST_F(RunningAppsTest, AStepOfTheClockLosesNoRunningAppAcrossARestart) {
    // Without a boot id, records cannot be matched by boot and ticks, so the test is skipped.
    if (!bootID())
        GTEST_SKIP() << "this system does not tell its boot";
    pid_t live = ProcessGroup::spawn(folder / "honours-term", {}, {}, folder.path());
    const std::uint64_t started = *processStartTime(live);
    auto record = [&](const char* id) { return identified(olderRecord(id, live, started, "p")); };
    // Every record here names the same live child; they differ only in the field each entry
    // alters.
    Record stepped = record("com.example.stepped");
    // A started value that no longer matches is tolerated when boot and ticks match. The kept
    // record keeps the started value as written rather than a freshly read one.
    stepped.started += 3'600'000'000; // read an hour apart
    Record reused = record("com.example.reused");
    // Same boot but ticks off by one means another process took the pid, so the record is dropped.
    reused.startTicks += 1;
    Record earlierBoot = record("com.example.earlier-boot");
    // A boot id other than the current one means the record cannot describe this process.
    earlierBoot.bootID = "00000000-0000-4000-8000-000000000000";
    struct Entry {
        const char* why;
        Record written;
        std::optional<Record> kept;
    };
    // Records without a boot are still matched by started alone. A match is kept and gains boot
    // and ticks; started + 1 is dropped.
    const Entry entries[] = {
        {"the clock was stepped", stepped, stepped},
        {"same boot, other start: a reused process id", reused, std::nullopt},
        {"an earlier boot", earlierBoot, std::nullopt},
        {"an older version's record of this process",
         olderRecord("com.example.older", live, started, "p"), record("com.example.older")},
        {"an older version's record of another process",
         olderRecord("com.example.older-other", live, started + 1, "p"), std::nullopt},
    };
    std::vector<Record> written, expected;
    for (const Entry& entry : entries) {
        written.push_back(entry.written);
        if (entry.kept)
            expected.push_back(*entry.kept);
    }
    writeRegistry(RunningApps::encodeRecords(written));
    RunningApps restarted(root);
    // snapshot and the file list records by id, so the expectations are sorted the same way.
    std::sort(expected.begin(), expected.end(),
              [](const Record& a, const Record& b) { return a.id < b.id; });
    EXPECT_EQ(restarted.snapshot(), expected);
    EXPECT_EQ(recordsInFile(), expected);
    ::kill(-live, SIGKILL);
    EXPECT_TRUE(gone(live));
    EXPECT_TRUE(restarted.snapshot().empty());
}

// The registry holds a few records; a file of hostile JSON as long as the old
// bound (16 MiB) cost hundreds of MiB before. Now it is not read at all, and
// junk within the bound fails at its first element.
TEST_F(RunningAppsTest, HostileRegistriesCostLittleMemory) {
    // Repeats piece while the text stays below bytes, then closes it with "{}]". For 16 MiB of
    // "{}," this builds about 5.6 million empty objects.
    auto repeated = [](std::size_t bytes, const std::string& piece) {
        std::string text = "[";
        while (text.size() + piece.size() + 1 < bytes)
            text += piece;
        return text + "{}]";
    };
    struct Case {
        const char* name;
        std::string text;
    };
    // The first three cases exceed the 1 MiB bound checked in ReadsRecordsByTheFilesRules. The
    // last stays within it and fails at its first element, an empty object that lacks the required
    // members.
    const Case cases[] = {
        {"16 MiB of brackets", std::string(16 << 20, '[')},
        {"16 MiB of empty objects", repeated(16 << 20, "{},")},
        {"16 MiB of empty arrays", repeated(16 << 20, "[],")},
        {"empty objects within the bound", repeated(1000 << 10, "{},")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeRegistry(c.text);
        // The lambda calls _Exit(3) if any record was read. The assertion below treats a missing
        // growth value as that failure, or as the registry failing.
        std::optional<std::uint64_t> growth = test::peakMemoryGrowth([&] {
            if (!RunningApps(root).snapshot().empty())
                std::_Exit(3);
        });
        ASSERT_TRUE(growth) << "records read, or the registry failed";
        // Peak growth must stay below 64 MiB, even though the input is 16 MiB.
        EXPECT_LT(*growth, 64u << 20);
        // Every rejected file is replaced by an empty array.
        EXPECT_EQ(readFile(root.device() / "running.json"), "[]\n");
    }
}

// Output uses two-space indentation, members sorted by name, records sorted by id and a final
// newline. "Com.b" precedes "com.a" because 'C' (0x43) sorts before 'c' (0x63). The extremes of
// started (2^64 - 1) and pid (2^31 - 1) are written exactly.
TEST(RunningAppsFileTest, PrettyPrintedWithSortedMembersAndRecords) {
    std::string text =
        RunningApps::encodeRecords({olderRecord("Com.b", 7, 18446744073709551615ull, "p1"),
                                    olderRecord("com.a", 2147483647, 0, "p2")});
    EXPECT_EQ(text, R"([
  {
    "id": "Com.b",
    "pid": 7,
    "profile": "p1",
    "started": 18446744073709551615
  },
  {
    "id": "com.a",
    "pid": 2147483647,
    "profile": "p2",
    "started": 0
  }
]
)");
    // Read by another program, not just by ourselves.
    TemporaryFolder folder;
    writeFile(folder / "running.json", text);
    // Python's json module must read the file and return the 64-bit maximum as an exact integer.
    EXPECT_EQ(test::runChecked("python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); "
                               "print(d[0][\"started\"], d[1][\"id\"])' " +
                               test::shellQuote((folder / "running.json").string())),
              "18446744073709551615 com.a\n");
}

// Ordering is by byte value: "Com.b" comes first, and "com.B" precedes "com.a" because 'B' (0x42)
// sorts below 'a' (0x61).
TEST_F(RunningAppsTest, SnapshotOrdersIdsByCodePoint) {
    RunningApps apps(root);
    for (const char* id : {"com.b", "com.a", "Com.b", "com.B"})
        apps.launch(id, profileID, spawnOf("honours-term"));
    std::vector<std::string> ids;
    for (const Record& record : apps.snapshot())
        ids.push_back(record.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"Com.b", "com.B", "com.a", "com.b"}));
    // After the last launch, the file matches the snapshot exactly.
    EXPECT_EQ(recordsInFile(), apps.snapshot()) << "every launch rewrites the file";
    for (const std::string& id : ids)
        apps.stop(id, 0);
    EXPECT_TRUE(waitUntil([&] { return apps.snapshot().empty(); }, 10s));
}

// Eight threads launch, stop, reserve and query four apps at once. Afterwards
// running.json must parse and name exactly the children that really run.
TEST_F(RunningAppsTest, ConcurrentUseKeepsTheFileInAgreementWithTheChildren) {
    const std::vector<std::string> ids{"com.example.a", "com.example.b", "com.example.c",
                                       "com.example.d"};
    // A short grace keeps pending forced stops brief, so the registry settles soon after the
    // threads finish.
    const double grace = 0.2;
    RunningApps apps(root);
    std::mutex spawnedLock;
    // Guarded by spawnedLock while workers run, because several spawn steps can run at once.
    std::map<pid_t, std::uint64_t> spawned; // with its start time, which tells a reused pid
    std::atomic<int> launches = 0, refusals = 0;

    // Each thread gets its own seed and performs 40 operations: a third are launches, the rest
    // stop, query or briefly reserve an id.
    auto work = [&](unsigned seed) {
        std::mt19937 random(seed);
        for (int i = 0; i < 40; ++i) {
            const std::string& id = ids[random() % ids.size()];
            try {
                switch (random() % 6) {
                case 0:
                case 1:
                    // The step runs inside launch on the calling thread, so capturing random by
                    // reference is confined to that worker.
                    apps.launch(id, profileID, [&, id] {
                        pid_t pid = spawnOf(random() % 2 ? "honours-term" : "ignores-term")();
                        std::lock_guard guard(spawnedLock);
                        spawned[pid] = processStartTime(pid).value_or(0);
                        return pid;
                    });
                    ++launches;
                    break;
                case 2:
                    apps.stop(id, grace);
                    break;
                case 3:
                    apps.isRunning(id);
                    break;
                case 4:
                    apps.snapshot();
                    break;
                case 5:
                    apps.reserve(id);
                    std::this_thread::sleep_for(1ms);
                    apps.release(id);
                    break;
                }
            } catch (const Refusal&) {
                ++refusals;
            }
        }
    };
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 8; ++t)
        threads.emplace_back(work, 1000 + t);
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_GT(launches.load(), 0);

    // Pending forced stops fire and ended children are reaped in their own
    // time, later still on a loaded machine: wait until the registry, its
    // file and the children that really run agree, all read in one go.
    auto running = [&] {
        std::set<pid_t> pids;
        for (const auto& [pid, started] : spawned) {
            if (processStartTime(pid) == started && processState(pid).value_or('Z') != 'Z')
                pids.insert(pid);
        }
        return pids;
    };
    std::string disagreement;
    // Every snapshot record must name a spawned child with its recorded start, the file must
    // decode to exactly the snapshot, and the set of recorded pids must equal the set of running
    // children.
    auto agree = [&] {
        std::vector<Record> snapshot = apps.snapshot();
        std::string text = readFile(apps.file());
        std::set<pid_t> recorded;
        for (const Record& record : snapshot) {
            recorded.insert(record.pid);
            auto it = spawned.find(record.pid);
            if (it == spawned.end() || it->second != record.started) {
                disagreement = "not the process that was spawned: " + record.id;
                return false;
            }
        }
        if (RunningApps::decodeRecords(text) != snapshot) {
            disagreement = "file: " + text;
            return false;
        }
        if (recorded != running()) {
            disagreement = "recorded " + ::testing::PrintToString(recorded) + ", running " +
                           ::testing::PrintToString(running());
            return false;
        }
        return true;
    };
    EXPECT_TRUE(waitUntil(agree, 20s)) << disagreement;
    // python3 must be able to parse the final file as JSON.
    test::runChecked("python3 -c 'import json,sys; json.load(open(sys.argv[1]))' " +
                     test::shellQuote(apps.file().string()));

    // With grace 0, every child is stopped. The test then waits for the registry to empty and for
    // each spawned pid to be gone.
    for (const std::string& id : ids)
        apps.stop(id, 0);
    EXPECT_TRUE(waitUntil([&] { return apps.snapshot().empty(); }, 10s));
    for (const auto& [pid, started] : spawned)
        EXPECT_TRUE(gone(pid)) << pid << " left in state " << processState(pid).value_or('?');
}

} // namespace
} // namespace morvex
