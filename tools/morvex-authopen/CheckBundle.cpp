// Checks a launcher bundle exactly as an update is checked before it is
// installed: its file list signed with the release key, its files exactly the
// listed ones with their digests and modes.
//
//     morvex-check-bundle <Morvex.app>
//
// packaging/install-helper runs it on its own copy of a bundle before it
// installs the helper that bundle carries. Exit status 0 for a sound bundle;
// 1 with the reason on standard error otherwise.

#include "MorvexCore/Shared/TrustedKeys.h"
#include "MorvexCore/Update/UpdateError.h"
#include "MorvexCore/Update/UpdateInstaller.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

using namespace morvex;
namespace fs = std::filesystem;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: morvex-check-bundle <Morvex.app>\n");
        return 2;
    }
#ifdef MORVEX_TEST_RELEASE_KEY
    // Only in the tests' build of this program, which is never packaged.
    const std::string_view keyLine = MORVEX_TEST_RELEASE_KEY;
#else
    const std::string_view keyLine = TrustedKeys::firstKeyLine;
#endif
    try {
        const fs::path app = argv[1];
        LauncherRelease release;
        // The check compares the bundle's version with the release's; here
        // the bundle is all there is.
        release.version = UpdateInstaller::bundleInfo(app).version.value_or("");
        UpdateInstaller installer(
            UpdateFeed({}, {}, keyLine), {},
            UpdateInstaller::requirementFor(TrustedKeys::bundleIdentifier, keyLine));
        installer.checkApp(app, release);
    } catch (const UpdateError& error) {
        // Only the reason: nothing here is an update.
        std::fprintf(stderr, "morvex-check-bundle: %s\n", error.payload().c_str());
        return 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "morvex-check-bundle: %s\n", error.what());
        return 1;
    }
    return 0;
}
