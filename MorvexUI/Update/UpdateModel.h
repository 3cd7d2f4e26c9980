#pragma once

#include "MorvexCore/Shared/DataRoot.h"
#include "MorvexCore/Shared/LoginItem.h"
#include "MorvexCore/Shared/ReleaseVersion.h"
#include "MorvexCore/Update/UpdateFeed.h"
#include "MorvexCore/Update/UpdateInstaller.h"
#include "MorvexUI/Base/LocalizedText.h"
#include "MorvexUI/Base/TaskHandle.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace morvex {

class AppModel;

// The launcher's own updates: it looks at the signed release feed when the
// window first appears and every two minutes, offers a newer release through
// the prompt, stages it with progress, and installs it (which quits the
// launcher) once no card is being written and no launched app runs. Lives on
// the GUI thread; the feed, staging, the running-app check and the install
// run on workers.
class UpdateModel : public QObject {
    Q_OBJECT

public:
    struct State {
        enum class Kind {
            available,
            downloading,
            waitingForFlash,
            waitingForApps,
            installing,
            failed,
            idle,
            checking,
            upToDate,
            noRelease
        };
        Kind kind = Kind::idle;
        LauncherRelease release; // available, downloading, waiting…, installing
        double fraction = 0;     // downloading
        QString message;         // failed

        static State of(Kind kind) {
            State state;
            state.kind = kind;
            return state;
        }
        static State with(Kind kind, LauncherRelease release) {
            State state = of(kind);
            state.release = std::move(release);
            return state;
        }
        static State downloading(LauncherRelease release, double fraction) {
            State state = with(Kind::downloading, std::move(release));
            state.fraction = fraction;
            return state;
        }
        static State failed(QString message) {
            State state = of(Kind::failed);
            state.message = std::move(message);
            return state;
        }
        // The release the state is about, for the states that have one.
        const LauncherRelease* releaseOf() const;

        friend bool operator==(const State&, const State&) = default;
    };

    // What the model reaches outside itself. The system's are the launcher's
    // own; tests (and only they) give their own feed key, bundle and quit.
    struct Services {
        // None when the trusted key could not be read.
        std::shared_ptr<const UpdateFeed> feed;
        // The Morvex.app the program runs from; none for a program that does
        // not run from an installed bundle (a build folder).
        std::optional<std::filesystem::path> bundle;
        // The bundle's short version, "0.0.0" without one.
        std::string currentVersion = "0.0.0";
        std::string requirement;
        ReleaseVersion systemVersion;
        std::int32_t pid = 0;
        // Ends the launcher once the swap script waits for it.
        std::function<void()> terminate;

        static Services system(const DataRoot::Environment& environment);
    };

    static constexpr int checkIntervalSeconds = 120;

    UpdateModel(AppModel& app, Services services, QObject* parent = nullptr);
    ~UpdateModel() override;

    // Replaces the services, for tests before anything has run.
    void setServices(Services services);
    const Services& services() const { return services_; }

    // --- Observed state ---
    const State& state() const { return state_; }
    void setState(const State& state);
    const std::optional<QDateTime>& lastChecked() const { return lastChecked_; }
    // The release the prompt offers; the window shows the prompt while it is set.
    const std::optional<LauncherRelease>& prompt() const { return prompt_; }
    void setPrompt(const std::optional<LauncherRelease>& release);
    // The version the user declined in the prompt.
    const std::optional<std::string>& dismissed() const { return dismissed_; }
    QTimer* timer() const { return timer_; }
    const std::optional<UpdateInstaller::Staged>& staged() const { return staged_; }
    const QString& currentVersion() const { return currentVersion_; }
    bool hasFeed() const { return services_.feed != nullptr; }

    // Checking, downloading, waiting or installing.
    bool busy() const;

    // --- Operations ---
    // One check now, then one every two minutes; once per run.
    void startTimer();
    // Looks at the feed; every outcome lands in the state. `done` runs when
    // the check has ended, or at once when none was started.
    void check(bool userInitiated, std::function<void()> done = {});
    // The user declines the release: it is not offered by background checks.
    void dismiss(const LauncherRelease& release);
    // Downloads, unpacks and checks the release, then installs it.
    // Takes the release by value: it may be the prompt's own, which this clears.
    void downloadAndInstall(LauncherRelease release);
    // Installs the staged update when no card is written and no app runs,
    // else records what it waits for. Never once the launcher quits.
    void installStaged();
    // The launcher quits: an install whose work has not begun is not begun.
    // One already copying goes on; the launcher quits for it anyway.
    void cancelInstall();

    // Opening the launcher at login, through its autostart entry. A failure
    // becomes a notice. `done` runs once the entry has been written or not.
    void setOpenAtLogin(bool on, std::function<void()> done = {});
    LoginItem loginItem() const;

    // The English text of a check without a feed.
    static const QString& noKeyMessage();
    // Why a program outside an installed bundle cannot update itself.
    static const LocalizedText& notInstalledText();
    // Why this copy cannot install an update at all (it runs from a build
    // folder, not from an installed release), in the interface language;
    // none when it can.
    std::optional<QString> installProblem() const;

signals:
    void stateChanged();
    void lastCheckedChanged();
    void promptChanged();
    void dismissedChanged();
    void timerChanged();
    void stagedChanged();

private:
    std::optional<UpdateInstaller> installer() const;
    void tick();
    void setLastChecked(const std::optional<QDateTime>& when);
    void setDismissed(const std::optional<std::string>& version);
    void setStaged(const std::optional<UpdateInstaller::Staged>& staged);
    void applyProgress(const LauncherRelease& release, std::uint64_t received,
                       std::optional<std::uint64_t> total);
    void install(const UpdateInstaller::Staged& staged);
    QString failureText(const std::exception_ptr& error) const;

    AppModel& app_;
    Services services_;
    QString currentVersion_;
    State state_;
    std::optional<QDateTime> lastChecked_;
    std::optional<LauncherRelease> prompt_;
    std::optional<std::string> dismissed_;
    QTimer* timer_ = nullptr;
    std::optional<UpdateInstaller::Staged> staged_;

    Task stageTask_;
    Task installTask_;
    bool locating_ = false;
    // An install attempt is looking at the running apps; a later call repeats it.
    bool installChecking_ = false;
    bool installAgain_ = false;
};

} // namespace morvex
