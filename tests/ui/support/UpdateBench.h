#pragma once

#include "MorvexCore/Update/UpdateFeed.h"
#include "MorvexCore/Update/UpdateInstaller.h"
#include "MorvexUI/Model/AppModel.h"
#include "MorvexUI/Update/UpdateModel.h"
#include "tests/support/ChildProcesses.h"
#include "tests/support/Command.h"
#include "tests/support/SigningHelpers.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/TestStore.h"
#include "tests/ui/support/ModelFixture.h"

#include <QProcess>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace morvex::test {

// Serves the feed document of the release at "/files/latest.json", signed with the key.
inline void publishLauncherRelease(TestStore& store, const SSHKeyPair& key,
                                   const LauncherRelease& release) {
    const std::string manifest = toJSON(release).dump();
    store.addFile(
        "latest.json",
        toJSON(UpdateEnvelope{1, manifest, key.sign(manifest, UpdateFeed::signatureNamespace)})
            .dump());
}

// An update model on a fresh data root whose feed is the test Store on
// 127.0.0.1, trusting a key the bench makes. Releases are built and signed by
// the packaging script; the "running launcher" is a bundle in apps/ and a
// sleeping process stands in for its process, so the real swap can run.
struct UpdateBench : ModelFixture {
    SSHKeyPair key{folder.path(), "release"};
    TestStore store;
    std::filesystem::path apps = folder / "apps";
    std::filesystem::path bundle = apps / "Morvex.app";
    std::filesystem::path program = writeScript(folder / "morvex", "exit 0\n");
    std::unique_ptr<AppModel> app;
    UpdateModel* model = nullptr;
    QProcess launcher;
    int terminated = 0;

    explicit UpdateBench(const std::string& current = "1.0.0") {
        app = makeModel();
        model = app->updateModel();
        model->setServices(services(current));
    }

    ~UpdateBench() {
        launcher.kill();
        launcher.waitForFinished();
    }

    UpdateModel::Services services(const std::string& current) {
        UpdateModel::Services services;
        services.feed = std::make_shared<const UpdateFeed>(store.url() + "/files/latest.json",
                                                           store.url() + "/files/releases/",
                                                           key.publicKeyLine());
        services.bundle = bundle;
        services.currentVersion = current;
        services.requirement =
            UpdateInstaller::requirementFor("io.morvex.launcher", key.publicKeyLine());
        services.systemVersion = runningSystemVersion();
        services.terminate = [this] {
            ++terminated;
            // The launcher quits: the swap script may go on.
            launcher.kill();
        };
        launcher.start("sleep", {"600"});
        launcher.waitForStarted();
        services.pid = std::int32_t(launcher.processId());
        return services;
    }

    // Makes the program (and so every release built later) about that many
    // bytes larger, with bytes that do not compress; the shell never reads
    // past its first line.
    bool enlargeProgram(std::uint64_t bytes) {
        return runCommand("head -c " + std::to_string(bytes) + " /dev/urandom >> " +
                          shellQuote(program.string()))
                   .status == 0;
    }

    // Publishes a feed document for the release, signed with the bench's key.
    void publish(const LauncherRelease& release) { publishLauncherRelease(store, key, release); }

    static LauncherRelease release(const std::string& version,
                                   std::map<std::string, std::string> notes = {}) {
        LauncherRelease release;
        release.version = version;
        release.tag = "v" + version;
        release.minimumMacOS = "2.0";
        release.notes = std::move(notes);
        release.archive = {"Morvex-" + version + ".zip", std::string(64, 'a'), 1234};
        release.dmg = {"Morvex-" + version + ".tar.gz", std::string(64, 'b'), 2345};
        return release;
    }

    // Builds the release with the packaging script and publishes it with its
    // archive. Answers the output folder, or nothing when the script failed.
    std::optional<std::filesystem::path> build(const std::string& version) {
        const std::filesystem::path out = folder / ("release-" + version);
        const CommandResult made =
            runCommand(shellQuote(MORVEX_SOURCE_DIR "/packaging/make-release") + " --version " +
                       shellQuote(version) + " --key " + shellQuote(key.privateKeyPath().string()) +
                       " --program " + shellQuote(program.string()) + " --out " +
                       shellQuote(out.string()) + " >/dev/null 2>&1");
        if (made.status != 0)
            return std::nullopt;
        store.addFile("latest.json", readFile(out / "latest.json"));
        const std::string archive = "Morvex-" + version + ".zip";
        store.addFileFrom("releases/v" + version + "/" + archive,
                          out / "releases" / ("v" + version) / archive);
        return out;
    }

    // The running launcher's bundle: the given release's Morvex.app.
    bool installBundle(const std::filesystem::path& out) {
        std::filesystem::create_directories(apps);
        return runCommand("cp -a " + shellQuote((out / "Morvex.app").string()) + " " +
                          shellQuote(bundle.string()))
                   .status == 0;
    }

    // Runs one check to its end.
    bool check(bool userInitiated) {
        bool done = false;
        model->check(userInitiated, [&] { done = true; });
        return waitFor([&] { return done; });
    }
};

} // namespace morvex::test
