/*
 * Tests the UDisks client against a FakeUDisks daemon on a private D-Bus bus, and checks that
 * SystemDiskMonitor unmounts through that client. The fake records each method call as
 * "object-path interface.method" in the order it arrives, and failWith makes it answer one such
 * call with a named D-Bus error and message. The client's UDisks::Answer results cover success,
 * refusals that carry the daemon's text, and the unavailable outcome when no daemon or no bus
 * answers. Every test skips itself when no private bus can be started.
 */
#include "MorvexCore/Flash/FlashError.h"
#include "MorvexCore/Flash/SystemDiskMonitor.h"
#include "MorvexCore/System/UDisks.h"
#include "tests/core/Disks/DiskFixtures.h"
#include "tests/core/Disks/FakeUDisks.h"

#include <gtest/gtest.h>

namespace morvex {

// gtest prints failing Answer values through this overload: the outcome as its integer value, then
// the message in quotes. It sits in morvex itself rather than in the unnamed namespace so
// argument-dependent lookup finds it.
void PrintTo(const UDisks::Answer& answer, std::ostream* out) {
    *out << static_cast<int>(answer.outcome) << " \"" << answer.message << "\"";
}

namespace {

using Calls = std::vector<std::string>;
using Answer = UDisks::Answer;
using Outcome = UDisks::Answer::Outcome;
// A default-constructed Answer, which the tests expect for each call that counts as success.
const Answer done{};
const Answer unavailable{Outcome::unavailable, ""};
// Prefix of the block-device object paths; the kernel device name is appended, as in blocks +
// "sdb1".
const std::string blocks = "/org/freedesktop/UDisks2/block_devices/";
// Object path of the drive that the fake reports as holding the disk in the eject cases; the tests
// use it exactly as written.
const std::string reader = "/org/freedesktop/UDisks2/drives/Generic_SD_MMC_20120926571200000";

// GTEST_SKIP returns from the enclosing function, so inside a case loop it ends the whole test and
// not just one case. The do/while(false) wrapper lets the macro act as a single statement after an
// if.
#define MORVEX_NEED_BUS(fake)                                                                      \
    do {                                                                                           \
        if (!(fake))                                                                               \
            GTEST_SKIP() << "dbus-daemon could not start a private bus";                           \
    } while (false)

TEST(UDisksTest, UnmountsThroughTheDaemonAndPassesItsRefusalOn) {
    test::FakeUDisks fake;
    MORVEX_NEED_BUS(fake);
    // The daemon refuses sdb2 as busy, and the client must pass that refusal on with the daemon's
    // own message.
    fake.failWith(blocks + "sdb2 org.freedesktop.UDisks2.Filesystem.Unmount",
                  "org.freedesktop.UDisks2.Error.DeviceBusy",
                  "Error unmounting /dev/sdb2: target is busy");
    // NotMounted is answered as done at the check below, so a partition that is already unmounted
    // counts as success.
    fake.failWith(blocks + "sdb3 org.freedesktop.UDisks2.Filesystem.Unmount",
                  "org.freedesktop.UDisks2.Error.NotMounted", "Not mounted");
    UDisks udisks(false);
    EXPECT_EQ(udisks.unmount("sdb1"), done);
    EXPECT_EQ(udisks.unmount("sdb2"),
              (Answer{Outcome::refused, "Error unmounting /dev/sdb2: target is busy"}));
    EXPECT_EQ(udisks.unmount("sdb3"), done);
    // The recorded call shows the name escaped as dm_2d0, because D-Bus object path elements may
    // hold only letters, digits and underscores.
    EXPECT_EQ(udisks.unmount("dm-0"), done);
    // Every unmount reaches the daemon in the order it was asked, the refused one included.
    EXPECT_EQ(fake.calls(), (Calls{blocks + "sdb1 org.freedesktop.UDisks2.Filesystem.Unmount",
                                   blocks + "sdb2 org.freedesktop.UDisks2.Filesystem.Unmount",
                                   blocks + "sdb3 org.freedesktop.UDisks2.Filesystem.Unmount",
                                   blocks + "dm_2d0 org.freedesktop.UDisks2.Filesystem.Unmount"}));
}

TEST(UDisksTest, EjectsTheDiskDriveOrSwitchesItOff) {
    // drive is the object path the fake reports for the disk's drive; "/" means the disk has no
    // drive, as with a loop device.
    struct Case {
        const char* what;
        std::string drive;
        bool ejectFails, powerOffFails;
        Answer answer;
        Calls calls;
    };
    // Eject is tried first and PowerOff only after Eject fails; a refusal comes back only when
    // both fail, and it carries Eject's message, not PowerOff's.
    const Case cases[] = {
        {"no drive (a loop device)", "/", false, false, {}, {}},
        {"a card reader",
         reader,
         false,
         false,
         {},
         {reader + " org.freedesktop.UDisks2.Drive.Eject"}},
        {"a stick that cannot eject",
         reader,
         true,
         false,
         {},
         {reader + " org.freedesktop.UDisks2.Drive.Eject",
          reader + " org.freedesktop.UDisks2.Drive.PowerOff"}},
        {"a drive that refuses both",
         reader,
         true,
         true,
         {Outcome::refused, "Error ejecting /dev/sdb: busy"},
         {reader + " org.freedesktop.UDisks2.Drive.Eject",
          reader + " org.freedesktop.UDisks2.Drive.PowerOff"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh fake for each case keeps its recorded calls and failures from leaking into the
        // next case.
        test::FakeUDisks fake;
        MORVEX_NEED_BUS(fake);
        fake.setDrive(c.drive);
        if (c.ejectFails)
            fake.failWith(reader + " org.freedesktop.UDisks2.Drive.Eject",
                          "org.freedesktop.UDisks2.Error.Failed", "Error ejecting /dev/sdb: busy");
        if (c.powerOffFails)
            fake.failWith(reader + " org.freedesktop.UDisks2.Drive.PowerOff",
                          "org.freedesktop.UDisks2.Error.Failed", "Error powering off: busy");
        UDisks udisks(false);
        EXPECT_EQ(udisks.eject("sdb"), c.answer);
        EXPECT_EQ(fake.calls(), c.calls);
    }
}

// There are two ways to reach unavailable: a bus with no daemon on it, and a system bus address
// whose socket does not exist.
TEST(UDisksTest, UnavailableWithoutTheDaemonOrWithoutABus) {
    {
        // The braces end this fake before the second half, so the later client cannot reach its
        // bus.
        test::FakeUDisks busOnly(false);
        MORVEX_NEED_BUS(busOnly);
        UDisks udisks(false);
        EXPECT_EQ(udisks.unmount("sdb1"), unavailable);
        EXPECT_EQ(udisks.eject("sdb"), unavailable);
    }
    // folder / "none" is never created, so connecting to the address below fails.
    test::TemporaryFolder folder;
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (folder / "none").string()).c_str(), 1);
    UDisks udisks(false);
    // EXPECT rather than ASSERT keeps the test running to unsetenv, so later tests do not inherit
    // the dead bus address.
    EXPECT_EQ(udisks.unmount("sdb1"), unavailable);
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

// Where UDisks2 runs, the monitor leaves unmounting to it, and a refusal
// carries the daemon's words.
TEST(UDisksMonitorTest, TheMonitorUnmountsThroughTheDaemon) {
    // Attaching a loop device and mounting it need root.
    MORVEX_SKIP_UNLESS_ROOT();
    test::TemporaryFolder folder;
    std::filesystem::path image = test::partitionedImage(folder / "card.img");
    test::LoopDevice loop(image, true);
    MORVEX_SKIP_UNLESS_ATTACHED(loop);
    std::string name = test::loopName(loop);
    std::string boot = test::firstPartition(loop);
    test::makeMountableFileSystem(boot);
    std::filesystem::path point = folder / "mnt";
    test::Mount mounted(boot, point);
    ASSERT_TRUE(mounted);

    test::FakeUDisks fake;
    MORVEX_NEED_BUS(fake);
    // The first partition of a loop disk appears to UDisks2 as the loop name plus "p1".
    std::string object = blocks + name + "p1";
    fake.failWith(object + " org.freedesktop.UDisks2.Filesystem.Unmount",
                  "org.freedesktop.UDisks2.Error.DeviceBusy", "target is busy");
    SystemDiskMonitor monitor;
    try {
        // The monitor is given the whole disk name and must unmount its mounted partition through
        // the daemon.
        monitor.unmount(name);
        ADD_FAILURE() << "no error";
    } catch (const FlashError& error) {
        // The daemon's refusal becomes a cardInUse error that keeps the daemon's words.
        EXPECT_EQ(error, cardInUse("target is busy"));
    }
    // The daemon was asked, and the monitor did not go round it.
    EXPECT_EQ(test::runCommand("findmnt " + test::shellQuote(point.string())).status, 0);
    EXPECT_EQ(fake.calls(), Calls{object + " org.freedesktop.UDisks2.Filesystem.Unmount"});
}

} // namespace
} // namespace morvex
