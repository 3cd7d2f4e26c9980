/*
 * Runs the launcher's self-update on the GUI thread while the slow steps run on workers. check()
 * reads the feed and turns the result into a State. downloadAndInstall() first asks a worker
 * whether the bundle's place allows the update, then stages the release and reports progress at a
 * limited rate. installStaged() and install() run the install only when no card is being written
 * and no launched app runs, and then call terminate. Every setter emits its signal only when the
 * value really changes, so views can redraw on each signal. Services::system gathers the real
 * feed, bundle, version and pid.
 */
#include "MorvexUI/Update/UpdateModel.h"

#include "MorvexCore/Shared/TrustedKeys.h"
#include "MorvexCore/Update/UpdateError.h"
#include "MorvexUI/Base/Worker.h"
#include "MorvexUI/Flash/FlashModel.h"
#include "MorvexUI/Model/AppModel.h"

#include <QCoreApplication>
#include <atomic>
#include <unistd.h>

namespace morvex {

namespace fs = std::filesystem;

namespace {

// The Morvex.app folder around the program, with its short version, when the
// program is Contents/Linux/<name> inside a launcher bundle.
struct RunningBundle {
    // Set only after both the path shape and the bundle identifier have passed their checks.
    std::optional<fs::path> app;
    // Stays "0.0.0" when there is no bundle or the bundle has no version, so a version comparison
    // always has a value.
    std::string version = "0.0.0";
};

// For a program at /opt/Morvex.app/Contents/Linux/morvex, the parent is Linux and the grandparent
// is Contents, so the app is the Morvex.app folder three levels up.
RunningBundle runningBundle() {
    RunningBundle found;
    std::error_code error;
    // A failed read of the link leaves the error set, and the empty result comes back.
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    if (error || program.parent_path().filename() != "Linux" ||
        program.parent_path().parent_path().filename() != "Contents")
        return found;
    const fs::path app = program.parent_path().parent_path().parent_path();
    const UpdateInstaller::BundleInfo info = UpdateInstaller::bundleInfo(app);
    // A folder of the right shape with another identifier counts as no bundle, so a build folder
    // cannot try to replace itself.
    if (info.identifier != TrustedKeys::bundleIdentifier)
        return found;
    found.app = app;
    if (info.version)
        found.version = *info.version;
    return found;
}

// Rethrows only to look at the type: an UpdateError of kind noRelease gives true, and any other
// exception gives false.
bool isNoRelease(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const UpdateError& caught) {
        return caught.kind() == UpdateError::Kind::noRelease;
    } catch (...) {
        return false;
    }
}

using Kind = UpdateModel::State::Kind;

} // namespace

// Points into this State and is valid only while it lives; failed, idle, checking, upToDate and
// noRelease give null because their release is left default.
const LauncherRelease* UpdateModel::State::releaseOf() const {
    switch (kind) {
    case Kind::available:
    case Kind::downloading:
    case Kind::waitingForFlash:
    case Kind::waitingForApps:
    case Kind::installing:
        return &release;
    default:
        return nullptr;
    }
}

// Any exception from liveFeed leaves feed null, so hasFeed() is false and each check fails with
// noKeyMessage.
UpdateModel::Services UpdateModel::Services::system(const DataRoot::Environment& environment) {
    Services services;
    try {
        services.feed = std::make_shared<const UpdateFeed>(UpdateFeed::liveFeed(environment));
    } catch (...) {
        // The first check says so.
    }
    RunningBundle bundle = runningBundle();
    services.bundle = bundle.app;
    services.currentVersion = bundle.version;
    services.requirement = UpdateInstaller::launcherRequirement();
    services.systemVersion = runningSystemVersion();
    // Passed to the install so the swap script can wait for this process to end.
    services.pid = ::getpid();
    // Leaves the Qt event loop rather than ending the process at once.
    services.terminate = [] { QCoreApplication::quit(); };
    return services;
}

UpdateModel::UpdateModel(AppModel& app, Services services, QObject* parent)
    : QObject(parent), app_(app) {
    // Goes through setServices so that currentVersion_ is derived here as well.
    setServices(std::move(services));
}

UpdateModel::~UpdateModel() {
    // Asks a staging worker that is still running to stop; its continuation then sees a cancelled
    // outcome.
    if (stageTask_)
        stageTask_->cancel();
}

void UpdateModel::setServices(Services services) {
    services_ = std::move(services);
    // Cached as a QString so that currentVersion() can hand out a reference.
    currentVersion_ = QString::fromStdString(services_.currentVersion);
}

const QString& UpdateModel::noKeyMessage() {
    // Built once on the first call; it is English only, unlike notInstalledText.
    static const QString text = QStringLiteral("The update key cannot be read");
    return text;
}

const LocalizedText& UpdateModel::notInstalledText() {
    static const LocalizedText text{
        "This copy of Morvex was not installed from a release, so it cannot update itself",
        "此 Morvex 副本并非从发布版本安装，因此无法自行更新",
        "この Morvex はリリースからインストールされていないため、自身を更新できません",
        "此 Morvex 副本並非從發佈版本安裝，因此無法自行更新"};
    return text;
}

std::optional<QString> UpdateModel::installProblem() const {
    // A missing bundle is the only reason that is checked; the text comes in the interface
    // language through app_.text.
    if (!services_.bundle)
        return app_.text(notInstalledText());
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// Setters that notify only on a real change

void UpdateModel::setState(const State& state) {
    // The defaulted == compares every field, so a fraction going from 0.41 to 0.42 notifies, while
    // the same fraction twice does not.
    if (state_ == state)
        return;
    state_ = state;
    emit stateChanged();
}

void UpdateModel::setLastChecked(const std::optional<QDateTime>& when) {
    if (lastChecked_ == when)
        return;
    lastChecked_ = when;
    emit lastCheckedChanged();
}

void UpdateModel::setPrompt(const std::optional<LauncherRelease>& release) {
    if (prompt_ == release)
        return;
    prompt_ = release;
    emit promptChanged();
}

void UpdateModel::setDismissed(const std::optional<std::string>& version) {
    if (dismissed_ == version)
        return;
    dismissed_ = version;
    emit dismissedChanged();
}

void UpdateModel::setStaged(const std::optional<UpdateInstaller::Staged>& staged) {
    // Two staged updates are the same when their bundle and release are.
    if (staged_ == staged)
        return;
    staged_ = staged;
    emit stagedChanged();
}

// available is not busy, so a check may run while an offer is shown and may replace it.
bool UpdateModel::busy() const {
    switch (state_.kind) {
    case Kind::checking:
    case Kind::downloading:
    case Kind::waitingForFlash:
    case Kind::waitingForApps:
    case Kind::installing:
        return true;
    default:
        return false;
    }
}

QString UpdateModel::failureText(const std::exception_ptr& error) const {
    return app_.errorText(error);
}

std::optional<UpdateInstaller> UpdateModel::installer() const {
    if (!services_.feed)
        return std::nullopt;
    // Made fresh on each call from the feed, the device's launcher/updates folder and the
    // requirement.
    return UpdateInstaller(*services_.feed, app_.root().device() / "launcher" / "updates",
                           services_.requirement);
}

// ---------------------------------------------------------------------------
// Checking

void UpdateModel::startTimer() {
    // Later calls do nothing, so the timer and its first immediate tick happen once per model.
    if (timer_ != nullptr)
        return;
    timer_ = new QTimer(this);
    // Qt lets a coarse timer drift by about 5% of the 120 s interval.
    timer_->setTimerType(Qt::CoarseTimer);
    timer_->setInterval(checkIntervalSeconds * 1000);
    connect(timer_, &QTimer::timeout, this, &UpdateModel::tick);
    timer_->start();
    emit timerChanged();
    // The first check runs now instead of after two minutes.
    tick();
}

void UpdateModel::tick() {
    check(false);
    // The flash model's release check runs on the same timer.
    app_.flashModel().checkRelease();
}

void UpdateModel::check(bool userInitiated, std::function<void()> done) {
    // Wraps done so that every return path can call it, even when no callback was given.
    auto finish = [done] {
        if (done)
            done();
    };
    // Without a feed, each check fails at once and starts no worker.
    if (!services_.feed) {
        setState(State::failed(noKeyMessage()));
        finish();
        return;
    }
    // A check during a download or install keeps that state unchanged; done still runs.
    if (busy()) {
        finish();
        return;
    }
    // A check the user starts forgets the declined version, so that release is prompted for again.
    if (userInitiated)
        setDismissed(std::nullopt);
    // Kept so that a failed background check can restore an offer.
    const State previous = state_;
    setState(State::of(Kind::checking));
    Worker::run(
        this,
        [feed = services_.feed, version = services_.currentVersion,
         system = services_.systemVersion](std::stop_token stop) {
            return checkRelease(feed->fetchLatest(stop), version, system);
        },
        [this, userInitiated, previous, finish](Outcome<UpdateCheck> outcome) {
            // Stamped for every outcome, failures included.
            setLastChecked(QDateTime::currentDateTime());
            if (outcome.ok()) {
                UpdateCheck& result = outcome.value();
                if (result.kind == UpdateCheck::Kind::available) {
                    setState(State::with(Kind::available, result.release));
                    // A copy that cannot install it only shows what it found.
                    if (dismissed_ != result.release.version && !installProblem())
                        setPrompt(result.release);
                } else {
                    // Any result that is not available counts as up to date.
                    setState(State::of(Kind::upToDate));
                }
            } else if (isNoRelease(outcome.error())) {
                // A feed with no published release is a state of its own and not a failure.
                setState(State::of(Kind::noRelease));
            } else if (!userInitiated && previous.kind == Kind::available) {
                // A passing failure in the background does not take back an
                // offer the user has already seen.
                setState(previous);
            } else {
                setState(State::failed(failureText(outcome.error())));
            }
            finish();
        });
}

// Background checks then skip the prompt for this version but still set the available state, so
// the settings button still offers it.
void UpdateModel::dismiss(const LauncherRelease& release) {
    setDismissed(release.version);
    setPrompt(std::nullopt);
}

// ---------------------------------------------------------------------------
// Staging and installing

void UpdateModel::downloadAndInstall(LauncherRelease release) {
    // Cleared first, even when nothing starts below; this is why the release is a by-value copy.
    setPrompt(std::nullopt);
    std::optional<UpdateInstaller> made = installer();
    // Without a feed, or while a location check or a staging is under way, the call does nothing.
    if (!made || locating_ || stageTask_)
        return;
    // Past this check a bundle exists, so *services_.bundle below is valid.
    if (std::optional<QString> problem = installProblem()) {
        setState(State::failed(*problem));
        return;
    }
    locating_ = true;
    Worker::run(
        this,
        [app = *services_.bundle](std::stop_token) {
            // An empty optional means the bundle's place is fine; a message means the update
            // cannot go ahead there.
            return UpdateInstaller::locationProblem(app);
        },
        [this, release, installer = std::move(*made)](Outcome<std::optional<std::string>> place) {
            locating_ = false;
            if (!place.ok()) {
                setState(State::failed(failureText(place.error())));
                return;
            }
            if (place.value()) {
                setState(State::failed(QString::fromStdString(*place.value())));
                return;
            }
            // Starts at 0.0 before the first progress report arrives.
            setState(State::downloading(release, 0.0));

            // Reports arrive on the downloading thread; at most one waits to be
            // applied at a time, and it applies the newest counts.
            struct Counts {
                std::atomic<std::uint64_t> received{0};
                std::atomic<std::uint64_t> total{0};
                std::atomic<bool> scheduled{false};
            };
            auto counts = std::make_shared<Counts>();
            auto target = Worker::guard(this);
            Downloader::Progress progress = [this, counts, target,
                                             release](std::uint64_t received,
                                                      std::optional<std::uint64_t> total) {
                counts->received = received;
                // An unknown total is stored as 0, which applyProgress ignores.
                counts->total = total.value_or(0);
                // If a delivery is already queued, only the counts change; for reports of 10, 20
                // and 30 MB arriving before the GUI runs, one delivery applies 30.
                if (counts->scheduled.exchange(true))
                    return;
                Worker::deliver(target, [this, counts, release] {
                    // Cleared before the counts are read, so a report that arrives during the
                    // apply queues a new delivery instead of being lost.
                    counts->scheduled = false;
                    applyProgress(release, counts->received, counts->total.load());
                });
            };
            // While stageTask_ is set, further downloadAndInstall calls return early.
            stageTask_ = Worker::run(
                this,
                [installer, release, progress](std::stop_token stop) {
                    return installer.stage(release, progress, stop);
                },
                [this](Outcome<UpdateInstaller::Staged> outcome) {
                    // Reset first, so a new download can start after any outcome.
                    stageTask_.reset();
                    if (!outcome.ok()) {
                        // A cancelled staging sets no failure.
                        if (!outcome.cancelled())
                            setState(State::failed(failureText(outcome.error())));
                        return;
                    }
                    setStaged(outcome.value());
                    // An update that has finished staging installs at once unless something blocks
                    // it.
                    installStaged();
                });
        });
}

void UpdateModel::applyProgress(const LauncherRelease& release, std::uint64_t received,
                                std::optional<std::uint64_t> total) {
    // Ignored unless the state is still downloading, so a late delivery cannot undo a failure or
    // an install; 30 of 120 MB gives 0.25.
    if (!total || *total == 0 || state_.kind != Kind::downloading)
        return;
    setState(State::downloading(release, double(received) / double(*total)));
}

void UpdateModel::installStaged() {
    // Quitting never starts an install: the next start offers the update again.
    if (!staged_ || !services_.feed || state_.kind == Kind::installing || app_.quitting())
        return;
    // staged_ is kept, so a later installStaged call can go on once writing ends.
    if (app_.flashModel().isWriting()) {
        setState(State::with(Kind::waitingForFlash, staged_->release));
        return;
    }
    // The running set as the two-second poll and every launch last saw it,
    // so that nothing here reads the registry on the GUI thread.
    if (!app_.runningIDs().empty()) {
        setState(State::with(Kind::waitingForApps, staged_->release));
        return;
    }
    // Reached only with a staged update and a feed, while not installing or quitting, with no card
    // being written and no app running.
    install(*staged_);
}

void UpdateModel::install(const UpdateInstaller::Staged& staged) {
    // Without a feed it returns and leaves the state unchanged.
    std::optional<UpdateInstaller> made = installer();
    if (!made)
        return;
    // The staged update is dropped so it is not tried again.
    if (std::optional<QString> problem = installProblem()) {
        setStaged(std::nullopt);
        setState(State::failed(*problem));
        return;
    }
    setState(State::with(Kind::installing, staged.release));
    // Kept so that cancelInstall can stop a worker that has not reached its stop check.
    installTask_ = Worker::run(
        this,
        [installer = std::move(*made), staged, app = *services_.bundle,
         pid = services_.pid](std::stop_token stop) {
            // The launcher began to quit before this began: nothing is copied
            // and no swap starts.
            if (stop.stop_requested())
                throw Cancelled();
            installer.install(staged, app, pid);
        },
        [this](Outcome<void> outcome) {
            installTask_.reset();
            // A cancelled install leaves the state as it is.
            if (outcome.cancelled())
                return;
            if (!outcome.ok()) {
                // After a failed install a new download is needed before trying again.
                setStaged(std::nullopt);
                setState(State::failed(failureText(outcome.error())));
                return;
            }
            // The swap script waits for this process to end.
            if (services_.terminate)
                services_.terminate();
        });
}

void UpdateModel::cancelInstall() {
    if (installTask_)
        installTask_->cancel();
}

// ---------------------------------------------------------------------------
// Open at login

LoginItem UpdateModel::loginItem() const {
    // The entry points at the running executable's path.
    return LoginItem(app_.environment(), QCoreApplication::applicationFilePath().toStdString());
}

// Runs on a worker; a failure becomes a localized notice, and done runs in either case.
void UpdateModel::setOpenAtLogin(bool on, std::function<void()> done) {
    Worker::run(
        this, [item = loginItem(), on](std::stop_token) { item.setEnabled(on); },
        [this, done](Outcome<void> outcome) {
            if (!outcome.ok())
                app_.report(outcome.error(),
                            {"Cannot change opening at login", "无法更改登录时打开",
                             "ログイン時に開く設定を変更できません", "無法更改登入時開啟"});
            if (done)
                done();
        });
}

} // namespace morvex
