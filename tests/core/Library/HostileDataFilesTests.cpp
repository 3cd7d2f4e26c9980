#include "MorvexCore/Library/AppLibrary.h"
#include "MorvexCore/Library/ProfileStore.h"
#include "MorvexCore/Library/Profiles.h"
#include "MorvexCore/Library/RunningApps.h"
#include "tests/support/Fifos.h"
#include "tests/support/TemporaryFolder.h"

#include <functional>
#include <gtest/gtest.h>

namespace morvex {
namespace {

namespace fs = std::filesystem;
using test::TemporaryFolder;

constexpr const char* profileID = "0123456789abcdef";

// A FIFO planted in place of a file that the launcher reads whole at start-up
// must not hold it up: it reads as an unreadable file.
TEST(HostileDataFiles, AFIFOInPlaceOfADataFileReadsAsUnreadable) {
    struct Case {
        const char* name;
        fs::path file; // below the data root
        // Reads through the service and tells whether the result is the one of an unreadable file.
        std::function<bool(const DataRoot&)> readsAsUnreadable;
    };
    const fs::path profile = fs::path("profiles") / profileID;
    const Case cases[] = {
        {"profile.ini", profile / "profile.ini",
         [](const DataRoot& root) {
             Profiles profiles(root);
             return !profiles.load(profileID) && profiles.list().empty();
         }},
        {"current-profile", "device/current-profile",
         [](const DataRoot& root) { return !Profiles(root).currentID(); }},
        {"settings.ini", profile / "launcher/settings.ini",
         [](const DataRoot& root) {
             return ProfileStore{root.profiles() / profileID}.loadSettings() == ProfileSettings{};
         }},
        {"recent.ini", profile / "launcher/recent.ini",
         [](const DataRoot& root) {
             return ProfileStore{root.profiles() / profileID}.loadRecent().empty();
         }},
        {"running.json", "device/running.json",
         [](const DataRoot& root) { return RunningApps(root).snapshot().empty(); }},
        {"manifest.json", "device/packages/apps/io.example.game/manifest.json",
         [](const DataRoot& root) { return AppLibrary(root).apps().empty(); }},
    };
    for (const Case& c : cases) {
        TemporaryFolder folder;
        DataRoot root(folder / "data");
        fs::create_directories((root.url() / c.file).parent_path());
        test::makeFifo(root.url() / c.file);
        bool unreadable = false;
        EXPECT_TRUE(test::returnsWithoutAWriter(root.url() / c.file, [&] {
            unreadable = c.readsAsUnreadable(root);
        })) << c.name;
        EXPECT_TRUE(unreadable) << c.name;
    }
}

} // namespace
} // namespace morvex
