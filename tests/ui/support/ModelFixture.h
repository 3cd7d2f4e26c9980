#pragma once

#include "MorvexCore/Library/AppLibrary.h"
#include "MorvexCore/Shared/DataRoot.h"
#include "MorvexUI/Base/LocalizedText.h"
#include "MorvexUI/Flash/FlashModel.h"
#include "MorvexUI/Model/AppModel.h"
#include "tests/support/TemporaryFolder.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

Q_DECLARE_METATYPE(morvex::ProfileSettings::Language)

namespace morvex::test {

// A model over the real core on a fresh data root. Installed apps are /bin/sh
// scripts; whatever they start is killed when the fixture goes away.
class ModelFixture {
public:
    ModelFixture();
    ~ModelFixture();

    TemporaryFolder folder;
    DataRoot root{folder / "root"};
    // The launcher's environment the model is given: MORVEX_PREFIX is the
    // root, and the Store is a local port where nothing listens.
    DataRoot::Environment environment;

    // A model made now, with the fixture's environment and the flash model
    // of makeFlashModel.
    std::unique_ptr<AppModel> makeModel();
    // A flash model with no disks and an OS release feed that answers
    // osRelease (a failure when none) without touching the network.
    std::unique_ptr<FlashModel> makeFlashModel(AppModel& model);

    std::optional<OSImageRelease> osRelease =
        OSImageRelease{"v1.0.0", "http://localhost/os.img.gz", std::string(64, '0'), 1};
    // When set, release checks ask this (a real feed, see SignedOSFeed) instead.
    std::function<OSImageRelease(std::stop_token)> osFeed;
    std::atomic<int> osReleaseChecks = 0;

    // Writes a package of an app whose entry runs the shell body, and answers its path.
    std::filesystem::path writeApp(const std::string& id, const std::string& name,
                                   const std::string& version = "1.0",
                                   const std::string& body = "exec sleep 30\n");
    // Installs a package straight through the core (no model involved).
    InstalledApp installDirectly(const std::filesystem::path& package);

    // Ends every process group the running-app registry of the root knows.
    void killRunningApps();

private:
    int packages_ = 0;
};

// A Qt Test data table of the four interface languages ("language") with the
// text each should show ("title").
void addLanguageRows(const LocalizedText& title);

// Runs the event loop until the model has no background work left.
bool waitIdle(AppModel& model, std::chrono::milliseconds limit = std::chrono::seconds(20));

// Runs the event loop until the condition holds.
bool waitFor(const std::function<bool()>& condition,
             std::chrono::milliseconds limit = std::chrono::seconds(20));

} // namespace morvex::test
