// A stand-in for the launcher in the self-update test. It lives in a bundle
// built by the packaging script and appends to $MORVEX_STANDIN_REPORT the
// version its bundle names. Started with "update", it fetches the feed that
// MORVEX_UPDATE_FEED names, trusting the key in $MORVEX_STANDIN_KEY, stages
// and installs a newer release with $MORVEX_STANDIN_WORK as its update
// folder, reports "installed" and quits once its standard input ends.
#include "MorvexCore/Shared/DataRoot.h"
#include "MorvexCore/Shared/TrustedKeys.h"
#include "MorvexCore/System/WholeFile.h"
#include "MorvexCore/Update/UpdateFeed.h"
#include "MorvexCore/Update/UpdateInstaller.h"

#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <unistd.h>

using namespace morvex;
namespace fs = std::filesystem;

namespace {

void report(const DataRoot::Environment& environment, const std::string& line) {
    auto path = environment.find("MORVEX_STANDIN_REPORT");
    if (path == environment.end())
        return;
    int file = ::open(path->second.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (file < 0)
        return;
    const std::string text = line + "\n";
    if (::write(file, text.data(), text.size()) < 0)
        std::cerr << "cannot report\n";
    ::close(file);
}

} // namespace

int main(int argc, char** argv) {
    const DataRoot::Environment environment = DataRoot::processEnvironment();
    const fs::path bundle =
        fs::read_symlink("/proc/self/exe").parent_path().parent_path().parent_path();
    const std::string version = nlohmann::json::parse(
        readWholeFile(bundle / "Contents/Info.json", 65536))["CFBundleShortVersionString"];
    report(environment, version);
    if (argc < 2 || std::string(argv[1]) != "update")
        return 0;

    try {
        const std::string key = environment.at("MORVEX_STANDIN_KEY");
        const UpdateFeed live = UpdateFeed::liveFeed(environment);
        const UpdateFeed feed(live.url(), live.releases(), key);
        const UpdateCheck check = checkRelease(feed.fetchLatest(), version, runningSystemVersion());
        if (check.kind != UpdateCheck::Kind::available) {
            report(environment, "up to date");
            return 0;
        }
        const UpdateInstaller installer(
            feed, environment.at("MORVEX_STANDIN_WORK"),
            UpdateInstaller::requirementFor(TrustedKeys::bundleIdentifier, key));
        const UpdateInstaller::Staged staged = installer.stage(check.release, {});
        installer.install(staged, bundle, ::getpid());
        report(environment, "installed");
        for (std::string line; std::getline(std::cin, line);) {
        }
        return 0;
    } catch (const std::exception& error) {
        report(environment, std::string("failed: ") + error.what());
        return 1;
    }
}
