// Checks a launcher bundle exactly as an update is checked before it is
// installed: its file list signed with the release key, its files exactly the
// listed ones with their digests and modes.
//
//     morvex-check-bundle <Morvex.app>
//
// packaging/install-helper runs it on its own copy of a bundle before it
// installs the helper that bundle carries. Exit status 0 for a sound bundle;
// 1 with the reason on standard error otherwise.

#include "MorvexCore/Shared/JSONFields.h"
#include "MorvexCore/Shared/TrustedKeys.h"
#include "MorvexCore/System/TextFile.h"
#include "MorvexCore/Update/UpdateError.h"
#include "MorvexCore/Update/UpdateInstaller.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

using namespace morvex;
namespace fs = std::filesystem;

namespace {

// The version the bundle names for itself; the check compares it with the
// release, and here there is no release but the bundle.
std::string versionOf(const fs::path& app) {
    std::optional<std::string> text =
        readWholeFileIfPossible(app / "Contents/Info.json", 64 * 1024);
    std::optional<nlohmann::json> info = text ? json_fields::parseBounded(*text) : std::nullopt;
    if (!info || !info->is_object())
        return {};
    auto version = info->find("CFBundleShortVersionString");
    return version != info->end() && version->is_string() ? version->get<std::string>()
                                                          : std::string();
}

} // namespace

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
        release.version = versionOf(app);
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
