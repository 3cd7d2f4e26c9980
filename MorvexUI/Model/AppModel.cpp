/*
 * Keeps the launcher's state for the UI. The data root, library, profiles, Store mirror, running
 * apps and job coordinator live in a Core held by a shared pointer, and work handed to workers
 * copies that pointer, which keeps Core alive for as long as the work runs. Disk reads and long
 * jobs go through background, which counts pending work around a Worker run and its completion.
 * Their results are applied through setters that emit a signal only on a real change. Reloads read
 * a Loaded snapshot with readLoaded and pass it to applyLoaded, and profile switches, installs,
 * uninstalls and Store downloads end the same way; failures become a logged notice through report.
 */
#include "MorvexUI/Model/AppModel.h"

#include "MorvexCore/Library/ProfileStore.h"
#include "MorvexCore/System/Text.h"
#include "MorvexUI/Base/ErrorMessage.h"
#include "MorvexUI/Base/Theme.h"
#include "MorvexUI/Flash/FlashModel.h"
#include "MorvexUI/Store/StoreModel.h"
#include "MorvexUI/Update/UpdateModel.h"

#include <QCoreApplication>
#include <QSysInfo>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <iterator>
#include <string_view>
#include <unordered_map>

namespace morvex {

namespace fs = std::filesystem;

// Members are built in declaration order, so library, profiles, mirror and runningApps see the
// root and platform already moved in, and coordinator is built from profiles and runningApps after
// both exist. Reordering the members would hand later ones unconstructed objects.
struct AppModel::Core {
    Core(DataRoot root, Platform platform)
        : root(std::move(root)), platform(std::move(platform)), library(this->root, this->platform),
          profiles(this->root), mirror(this->root), runningApps(this->root),
          coordinator(profiles, runningApps) {}

    DataRoot root;
    Platform platform;
    AppLibrary library;
    Profiles profiles;
    StoreMirror mirror;
    RunningApps runningApps;
    AppCoordinator coordinator;
};

// What a reload reads from disk, on a worker.
struct AppModel::Loaded {
    // Settings, profiles and recent stay empty when the read had no profile id, so applyLoaded
    // then leaves those parts of the state as they are.
    std::optional<ProfileSettings> settings;
    std::optional<std::vector<Profile>> profiles;
    std::vector<InstalledApp> apps;
    StoreInstaller::Origins legacyOrigins;
    std::optional<std::map<std::string, std::uint64_t>> recent;
};

namespace {

// Takes the host part of the Store API address. When the address has no host, the official domain
// is shown instead.
QString hostOf(const std::string& api) {
    const QString host = QUrl(QString::fromStdString(api)).host();
    return host.isEmpty() ? QString::fromUtf8(StoreMirror::officialDomain.data(),
                                              qsizetype(StoreMirror::officialDomain.size()))
                          : host;
}

// Collects the ids of the apps that the running-apps record lists at this moment; duplicate ids
// collapse into one entry of the set.
std::set<std::string> runningSet(RunningApps& running) {
    std::set<std::string> ids;
    for (const RunningApps::Record& record : running.snapshot())
        ids.insert(record.id);
    return ids;
}

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

const LocalizedText saveSettingTitle{"Cannot save the setting", "无法保存设置",
                                     "設定を保存できません", "無法保存設定"};
const LocalizedText refusedTitle{"Quit the open apps first", "请先退出正在运行的应用",
                                 "起動中のアプリを先に終了してください", "請先退出正在運行的應用"};

} // namespace

// Reads what a reload shows: the installed apps with the legacy origins and,
// for a profile, its settings, the profile list and the last launches.
AppModel::Loaded AppModel::readLoaded(Core& core, const StoreInstaller& installer,
                                      const std::optional<std::string>& profileID) {
    // Runs on a worker. The settings, profile list and recent launches are read only when a
    // profile id is given; the installed apps and legacy origins are read every time.
    Loaded loaded;
    if (profileID) {
        const ProfileStore store{core.profiles.directory(*profileID)};
        loaded.settings = store.loadSettings();
        loaded.profiles = core.profiles.list();
        loaded.recent = store.loadRecent();
    }
    loaded.apps = core.library.apps();
    loaded.legacyOrigins = installer.legacyOrigins();
    return loaded;
}

// ---------------------------------------------------------------------------
// Start-up

AppModel::AppModel(DataRoot root, Platform platform, Environment environment, QObject* parent)
    : QObject(parent), lock_(root), environment_(std::move(environment)) {
    // Both list models key their rows by id and title them by name.
    appList_ =
        new AppListModel([](const InstalledApp& app) { return app.manifest.id; },
                         [](const InstalledApp& app) { return qs(app.manifest.name); }, this);
    downloadList_ =
        new DownloadListModel([](const StoreDownload& row) { return row.id; },
                              [](const StoreDownload& row) { return qs(row.name); }, this);

    // The log is built from root here, before root is moved into Core on the next line; after that
    // move, root is not read again.
    log_ = new LauncherLog(root.device(), this);
    core_ = std::make_shared<Core>(std::move(root), std::move(platform));
    flashModel_ =
        new FlashModel(*this, FlashModel::systemMonitor(), FlashModel::Services::system(), this);

    // The client is built first because both the mirror domain and the installer come from it. It
    // is then moved into client_, so the local client is not used after that line.
    StoreClient client = core_->mirror.makeClient(core_->platform, environment_);
    mirrorDomain_ = hostOf(client.api);
    store_ = std::make_shared<StoreInstaller>(core_->library, client, Downloader());
    client_ = std::make_unique<StoreClient>(std::move(client));

    core_->library.sweepLeftovers();
    core_->profiles.sweepLeftovers();

    // If the active profile cannot be read, startup goes on with a fixed profile value, a notice
    // and a log entry, rather than failing the constructor.
    try {
        profile_ = core_->profiles.current();
    } catch (...) {
        profile_ = Profile{std::string(Profiles::idLength, '0'), {}, 0};
        notice_ = Notice::make(QStringLiteral("Morvex"), errorText(std::current_exception()));
        log_->log(QStringLiteral("Could not load the active profile"),
                  errorDescription(std::current_exception()));
    }

    // MORVEX_PAGE chooses the first page only when its value names a known page; any other value
    // keeps the default section.
    if (auto page = environment_.find("MORVEX_PAGE"); page != environment_.end())
        if (std::optional<Page> first = pageFromRawValue(qs(page->second)))
            section_ = *first;

    // The first load runs on this thread, so the Store and update models built next already see
    // the apps and settings. Passing true also applies the appearance.
    applyLoaded(readLoaded(*core_, *store_, profile_.id), true);
    storeModel_ = new StoreModel(*this, *client_, this);
    updateModel_ = new UpdateModel(*this, UpdateModel::Services::system(environment_), this);
    // A staged launcher update waits for the end of a card write.
    flashModel_->setInstallStagedUpdate([this] { updateModel_->installStaged(); });

    const QString version = updateModel_->currentVersion();
    QStringList targets;
    for (const std::string& target : core_->platform.targets)
        targets << qs(target);
    log_->log(QStringLiteral("Morvex Launcher %1 on %2 (%3).")
                  .arg(version, QSysInfo::prettyProductName(), targets.join(QStringLiteral(", "))));

    // Running ids are read once here, then every two seconds by the watch.
    setRunningIDs(runningSet(core_->runningApps));
    startRunningWatch();

    // Job changes arrive from any thread; at most one refresh waits at a time,
    // and it reads the newest state when it runs.
    auto scheduled = std::make_shared<std::atomic<bool>>(false);
    auto target = Worker::guard(this);
    core_->coordinator.setObserver([this, scheduled, target] {
        // exchange returns the old flag. Only the call that turns it from false to true schedules
        // a delivery; later calls return until that delivery runs.
        if (scheduled->exchange(true))
            return;
        Worker::deliver(target, [this, scheduled] {
            // The flag is cleared before the state is read, so a change that arrives during
            // applyJobState schedules one more refresh instead of being lost.
            scheduled->store(false);
            applyJobState();
        });
    });
}

AppModel::~AppModel() {
    // The observer captures this, so it is cleared before anything else is torn down.
    core_->coordinator.setObserver({});
    // What writes to the data root ends before the lock is given up.
    delete flashModel_;
    flashModel_ = nullptr;
    delete updateModel_;
    updateModel_ = nullptr;
    delete storeModel_;
    storeModel_ = nullptr;
    log_->flush();
}

// Passing the current model does nothing. Otherwise the old model is deleted, this object takes
// ownership of the new one, and the staged-update hook is wired again on it.
void AppModel::setFlashModel(std::unique_ptr<FlashModel> model) {
    if (model.get() == flashModel_)
        return;
    delete flashModel_;
    flashModel_ = model.release();
    flashModel_->setParent(this);
    flashModel_->setInstallStagedUpdate([this] { updateModel_->installStaged(); });
    emit flashModelChanged();
}

void AppModel::quitLauncher() {
    // A second call returns at once, so the write is asked to stop, and readyToQuit is wired, only
    // once.
    if (quitting_)
        return;
    quitting_ = true;
    // From here on no update install begins: not one still waiting for a
    // worker, nor one the stopped write's end would otherwise start.
    updateModel_->cancelInstall();
    flashModel_->stopWriteThen([this] { emit readyToQuit(); });
}

void AppModel::startRunningWatch() {
    runningWatch_ = new QTimer(this);
    // refreshRunning skips a tick while the previous poll is still running.
    runningWatch_->setTimerType(Qt::PreciseTimer);
    runningWatch_->setInterval(2000);
    connect(runningWatch_, &QTimer::timeout, this, &AppModel::refreshRunning);
    runningWatch_->start();
    emit runningWatchChanged();
}

const DataRoot& AppModel::root() const {
    return core_->root;
}
const Platform& AppModel::platform() const {
    return core_->platform;
}
AppLibrary& AppModel::library() const {
    return core_->library;
}
Profiles& AppModel::profiles() const {
    return core_->profiles;
}
const StoreMirror& AppModel::mirror() const {
    return core_->mirror;
}
RunningApps& AppModel::runningApps() const {
    return core_->runningApps;
}
AppCoordinator& AppModel::coordinator() const {
    return core_->coordinator;
}

// ---------------------------------------------------------------------------
// Background work

template <typename Work, typename Done> void AppModel::background(Work work, Done done) {
    // started and finished bracket each job. finished runs after done, so listeners to
    // pendingWorkChanged see the job's results already applied.
    started();
    Worker::run(this, std::move(work), [this, done = std::move(done)](auto outcome) mutable {
        done(std::move(outcome));
        finished();
    });
}

void AppModel::started() {
    ++pendingWork_;
    emit pendingWorkChanged();
}

void AppModel::finished() {
    --pendingWork_;
    emit pendingWorkChanged();
}

// ---------------------------------------------------------------------------
// Setters that notify only on a real change

void AppModel::setSection(Page section) {
    // Each setter in this group compares before it stores, so a reload that finds the same data
    // emits nothing.
    if (section_ == section)
        return;
    section_ = section;
    emit sectionChanged();
}

void AppModel::setNotice(std::optional<Notice> notice) {
    if (notice_ == notice)
        return;
    notice_ = std::move(notice);
    emit noticeChanged();
}

void AppModel::setShowFavoritesOnly(bool on) {
    if (showFavoritesOnly_ == on)
        return;
    showFavoritesOnly_ = on;
    emit showFavoritesOnlyChanged();
}

void AppModel::setRequestImport(bool on) {
    if (requestImport_ == on)
        return;
    requestImport_ = on;
    emit requestImportChanged();
}

void AppModel::setApps(const std::vector<InstalledApp>& apps) {
    // The app list is stored as the list model's rows, and the comparison is made against them.
    if (appList_->rows() == apps)
        return;
    appList_->setRows(apps);
    emit appsChanged();
}

void AppModel::setProfile(const Profile& profile) {
    if (profile_ == profile)
        return;
    profile_ = profile;
    emit profileChanged();
}

void AppModel::setProfileList(const std::vector<Profile>& list) {
    if (profileList_ == list)
        return;
    profileList_ = list;
    emit profileListChanged();
}

void AppModel::setSettings(const ProfileSettings& settings) {
    if (settings_ == settings)
        return;
    settings_ = settings;
    emit settingsChanged();
}

void AppModel::setRunningIDs(const std::set<std::string>& ids) {
    if (runningIDs_ == ids)
        return;
    runningIDs_ = ids;
    emit runningIDsChanged();
    // A staged launcher update waits for the last app to quit.
    if (updateModel_)
        updateModel_->installStaged();
}

void AppModel::setAppUpdates(std::map<std::string, StoreUpdateStatus> updates) {
    if (appUpdates_ == updates)
        return;
    appUpdates_ = std::move(updates);
    emit appUpdatesChanged();
}

void AppModel::eraseAppUpdate(const std::string& appID) {
    // Emits only when an entry for appID was actually removed.
    if (appUpdates_.erase(appID) > 0)
        emit appUpdatesChanged();
}

void AppModel::setDownloadTasks(std::map<std::string, Task> tasks) {
    if (downloadTasks_ == tasks)
        return;
    downloadTasks_ = std::move(tasks);
    emit downloadTasksChanged();
}

void AppModel::setStoreInstaller(std::shared_ptr<StoreInstaller> installer, StoreClient client) {
    if (store_ == installer)
        return;
    store_ = std::move(installer);
    client_ = std::make_unique<StoreClient>(std::move(client));
    emit storeChanged();
}

// ---------------------------------------------------------------------------
// State

void AppModel::applyLoaded(Loaded loaded, bool withSettings) {
    if (withSettings && loaded.settings)
        setSettings(*loaded.settings);
    if (loaded.profiles)
        setProfileList(*loaded.profiles);
    // Legacy origins are always replaced, even by an empty set, while recent and the profile list
    // change only when they were read.
    legacyOrigins_ = std::move(loaded.legacyOrigins);
    if (loaded.recent)
        recent_ = std::move(*loaded.recent);
    setApps(loaded.apps);
    if (withSettings)
        applyAppearance();
}

void AppModel::reload() {
    const std::string profileID = profile_.id;
    background([core = core_, installer = store_,
                profileID](std::stop_token) { return readLoaded(*core, *installer, profileID); },
               [this, profileID](Outcome<Loaded> outcome) {
                   // A switch since then brings its own reload.
                   if (outcome.ok() && profile_.id == profileID)
                       applyLoaded(std::move(outcome.value()), true);
               });
}

// Reads only the apps and legacy origins, so settings, the profile list and recent launches stay
// as they are. A failed read is dropped without a notice.
void AppModel::reloadApps() {
    background([core = core_, installer = store_](
                   std::stop_token) { return readLoaded(*core, *installer, std::nullopt); },
               [this](Outcome<Loaded> outcome) {
                   if (outcome.ok())
                       applyLoaded(std::move(outcome.value()), false);
               });
}

void AppModel::refreshRunning() {
    // Keeps polls from overlapping when one takes longer than the watch interval.
    if (pollRunning_)
        return;
    pollRunning_ = true;
    background([core = core_](std::stop_token) { return runningSet(core->runningApps); },
               [this](Outcome<std::set<std::string>> outcome) {
                   pollRunning_ = false;
                   if (outcome.ok())
                       setRunningIDs(outcome.value());
               });
}

AppModel::Language AppModel::effectiveLanguage() const {
    return Localizer::resolvedLanguage(settings_.language);
}

void AppModel::applyAppearance() {
    Theme::apply(settings_.appearance);
}

QString AppModel::errorText(const std::exception_ptr& error) const {
    return errorMessage(error, effectiveLanguage());
}

void AppModel::report(const std::exception_ptr& error, const LocalizedText& title) {
    // A null error or a cancelled job shows nothing. Any other error is logged with its full
    // description and shown as a notice under the localized title.
    if (!error || Outcome<void>::failure(error).cancelled())
        return;
    const QString localizedTitle = text(title);
    log_->log(localizedTitle, errorDescription(error));
    setNotice(Notice::make(localizedTitle, errorText(error)));
}

void AppModel::setLanguage(Language language) {
    saveSettings([language](ProfileSettings& settings) { settings.language = language; });
}

void AppModel::setAppearance(Appearance appearance) {
    saveSettings([appearance](ProfileSettings& settings) { settings.appearance = appearance; });
}

// ---------------------------------------------------------------------------
// Profiles and settings

bool AppModel::createProfile(const QString& name) {
    try {
        // Runs on this thread. On success the profile list is read again from disk; on failure a
        // notice is shown and false is returned.
        core_->profiles.create(name.toStdString());
    } catch (...) {
        report(std::current_exception(), {"Cannot create the profile", "无法创建 Profile",
                                          "プロフィールを作成できません", "無法創建 Profile"});
        return false;
    }
    setProfileList(core_->profiles.list());
    return true;
}

bool AppModel::renameProfile(const std::string& profileID, const QString& name) {
    Profile renamed;
    try {
        renamed = core_->profiles.rename(profileID, name.toStdString());
    } catch (...) {
        report(std::current_exception(),
               {"Cannot rename the profile", "无法重命名 Profile", "プロフィール名を変更できません",
                "無法重新命名 Profile"});
        return false;
    }
    // The current profile's record is replaced only when it is the profile that was renamed.
    if (renamed.id == profile_.id)
        setProfile(renamed);
    setProfileList(core_->profiles.list());
    return true;
}

void AppModel::deleteProfile(const std::string& profileID) {
    // Carries a refusal, an error or neither, together with the profile list read afterwards in
    // every case.
    struct Result {
        AppCoordinator::ProfileRefusal refusal = AppCoordinator::ProfileRefusal::none;
        std::exception_ptr error;
        std::vector<Profile> list;
    };
    background(
        [core = core_, profileID](std::stop_token) {
            Result result;
            try {
                result.refusal = core->coordinator.deleteProfile(profileID);
            } catch (...) {
                result.error = std::current_exception();
            }
            // The list is read even after a refusal or an error, so the page can show what is on
            // disk.
            result.list = core->profiles.list();
            return result;
        },
        [this](Outcome<Result> outcome) {
            if (!outcome.ok())
                return;
            Result& result = outcome.value();
            // A refusal shows its own notice and keeps the old list. An error is reported, but the
            // list just read is still applied.
            if (result.refusal != AppCoordinator::ProfileRefusal::none) {
                setNotice(Notice::make(
                    text(refusedTitle),
                    text({"An app is still using this profile's saves.",
                          "有应用仍在使用这个 Profile 的存档。",
                          "このプロフィールのセーブデータを使用しているアプリがあります。",
                          "有應用仍在使用這個 Profile 的存檔。"})));
                return;
            }
            if (result.error)
                report(result.error, {"Cannot delete the profile", "无法删除 Profile",
                                      "プロフィールを削除できません", "無法刪除 Profile"});
            setProfileList(result.list);
        });
}

void AppModel::switchProfile(const std::string& profileID) {
    if (profileID == profile_.id)
        return;
    struct Result {
        AppCoordinator::ProfileRefusal refusal = AppCoordinator::ProfileRefusal::none;
        Profile current;
        Loaded loaded;
    };
    background(
        [core = core_, installer = store_, profileID](std::stop_token) {
            Result result;
            // switchProfile fills result.current. The new profile's state is read only when the
            // switch was not refused.
            result.refusal = core->coordinator.switchProfile(profileID, result.current);
            if (result.refusal != AppCoordinator::ProfileRefusal::none)
                return result;
            result.loaded = readLoaded(*core, *installer, result.current.id);
            return result;
        },
        [this](Outcome<Result> outcome) {
            if (!outcome.ok()) {
                report(outcome.error(), {"Cannot switch profiles", "无法切换 Profile",
                                         "プロフィールを切り替えられません", "無法切換 Profile"});
                return;
            }
            Result& result = outcome.value();
            if (result.refusal != AppCoordinator::ProfileRefusal::none) {
                setNotice(Notice::make(
                    text(refusedTitle),
                    text({"Apps that are open keep their saves in the current profile.",
                          "正在运行的应用会把存档写入当前 Profile。",
                          "起動中のアプリは現在のプロフィールにデータを保存します。",
                          "正在運行的應用會把存檔寫入目前 Profile。"})));
                return;
            }
            // On success, the new profile and its loaded state, settings and appearance included,
            // are applied together.
            setProfile(result.current);
            applyLoaded(std::move(result.loaded), true);
        });
}

void AppModel::toggleFavorite(const std::string& appID) {
    // Removes the id when it is already a favorite; otherwise appends it, so a new favorite sorts
    // after the older ones in library order.
    saveSettings([&appID](ProfileSettings& settings) {
        auto& favorites = settings.favorites;
        if (auto found = std::find(favorites.begin(), favorites.end(), appID);
            found != favorites.end())
            favorites.erase(found);
        else
            favorites.push_back(appID);
    });
}

void AppModel::saveSettings(const std::function<void(ProfileSettings&)>& change) {
    // The change is made on a copy and written to disk first. settings_ and the appearance follow
    // only after a successful write, so a failed save leaves memory matching the disk.
    ProfileSettings changed = settings_;
    change(changed);
    try {
        ProfileStore{core_->profiles.directory(profile_.id)}.saveSettings(changed);
    } catch (...) {
        report(std::current_exception(), saveSettingTitle);
        return;
    }
    setSettings(changed);
    applyAppearance();
}

// ---------------------------------------------------------------------------
// Launching, installing and uninstalling

bool AppModel::isFavorite(const std::string& appID) const {
    const auto& favorites = settings_.favorites;
    return std::find(favorites.begin(), favorites.end(), appID) != favorites.end();
}

bool AppModel::isRunning(const std::string& appID) const {
    return runningIDs_.contains(appID);
}

// Searches the installed apps in turn and gives nullopt when appID is not installed; otherwise the
// installer works out the origin, with the legacy origins passed in.
std::optional<StoreOrigin> AppModel::storeOrigin(const std::string& appID) const {
    for (const InstalledApp& app : apps())
        if (app.manifest.id == appID)
            return store_->origin(app, &legacyOrigins_);
    return std::nullopt;
}

namespace {

// What the library order compares of one app, worked out once per app so
// that sorting a large library does not search the favorites or resolve
// the language again for every comparison.
struct LibraryKey {
    std::size_t favorite; // place among the favorites; their count when not one
    // The app's value from recent, or 0 when none is recorded. It sorts after any recorded launch
    // because larger values come first.
    std::uint64_t launched;
    std::string name;
};

std::vector<LibraryKey> libraryKeys(const std::vector<const InstalledApp*>& apps,
                                    const std::vector<std::string>& favorites,
                                    const std::map<std::string, std::uint64_t>& recent,
                                    const std::string& languageCode) {
    // Maps each favorite id to its position. The string_view keys point into favorites, which
    // outlives the map.
    std::unordered_map<std::string_view, std::size_t> places;
    for (std::size_t i = 0; i < favorites.size(); ++i)
        places.emplace(favorites[i], i); // a repeated id keeps its first place
    std::vector<LibraryKey> keys;
    keys.reserve(apps.size());
    for (const InstalledApp* app : apps) {
        const auto place = places.find(app->manifest.id);
        const auto launched = recent.find(app->manifest.id);
        // Example: with favorites [b, a], app b gets 0, app a gets 1, and any other app gets 2,
        // the favorites count.
        keys.push_back({place == places.end() ? favorites.size() : place->second,
                        launched == recent.end() ? 0 : launched->second,
                        app->manifest.localizedName(languageCode)});
    }
    return keys;
}

// Orders by favorite place first, then by the larger launch value, then by name in file-manager
// order. So with favorites [b, a], b comes before a, and a before every non-favorite; among
// non-favorites, the most recently launched comes first.
bool comesBefore(const LibraryKey& a, const LibraryKey& b) {
    if (a.favorite != b.favorite)
        return a.favorite < b.favorite;
    if (a.launched != b.launched)
        return a.launched > b.launched;
    return text::compareFileManagerOrder(a.name, b.name) < 0;
}

} // namespace

bool AppModel::libraryOrder(const InstalledApp& a, const InstalledApp& b) const {
    // Builds keys for just these two apps. The value for a non-favorite is still the full
    // favorites count, so the result agrees with libraryApps.
    const auto keys = libraryKeys({&a, &b}, settings_.favorites, recent_,
                                  localizer().languageCode().toStdString());
    return comesBefore(keys[0], keys[1]);
}

std::vector<InstalledApp> AppModel::libraryApps() const {
    std::vector<const InstalledApp*> all;
    for (const InstalledApp& app : apps())
        all.push_back(&app);
    const auto keys =
        libraryKeys(all, settings_.favorites, recent_, localizer().languageCode().toStdString());
    // In favorites-only mode, only apps whose place is below the favorites count are kept, that
    // is, apps whose id is found among the favorites.
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < all.size(); ++i)
        if (!showFavoritesOnly_ || keys[i].favorite < settings_.favorites.size())
            order.push_back(i);
    // Indices are sorted, not apps, so each key is worked out once. stable_sort keeps the
    // installed order for apps that tie on every part of the key.
    std::stable_sort(order.begin(), order.end(), [&keys](std::size_t a, std::size_t b) {
        return comesBefore(keys[a], keys[b]);
    });
    std::vector<InstalledApp> shown;
    shown.reserve(order.size());
    for (std::size_t i : order)
        shown.push_back(*all[i]);
    return shown;
}

void AppModel::launch(const InstalledApp& app) {
    struct Launched {
        std::set<std::string> running;
        std::map<std::string, std::uint64_t> recent;
    };
    const std::string profileID = profile_.id;
    // The language code and the error title are fixed before the job starts, so a failure is
    // reported in the language used for the launch.
    const std::string code = localizer().languageCode().toStdString();
    const QString name = qs(app.manifest.localizedName(code));
    const LocalizedText title{"Cannot open " + name, "无法打开" + name, name + "を開けません",
                              "無法開啟" + name};
    background(
        [core = core_, app, profileID, code,
         environment = environment_](std::stop_token) -> std::optional<Launched> {
            // When the coordinator returns false, the job yields nullopt, and the completion then
            // changes nothing and shows no notice.
            if (!core->coordinator.launch(app, profileID, code, environment))
                return std::nullopt;
            Launched launched;
            launched.running = runningSet(core->runningApps);
            launched.recent = ProfileStore{core->profiles.directory(profileID)}.loadRecent();
            return launched;
        },
        [this, title, profileID](Outcome<std::optional<Launched>> outcome) {
            if (!outcome.ok()) {
                report(outcome.error(), title);
                return;
            }
            if (std::optional<Launched>& launched = outcome.value()) {
                setRunningIDs(launched->running);
                // recent_ is replaced only if the profile is still the one the app was launched
                // under. appsChanged is emitted because library order depends on recent_.
                if (profile_.id == profileID && recent_ != launched->recent) {
                    recent_ = std::move(launched->recent);
                    emit appsChanged();
                }
            }
        });
}

void AppModel::quit(const std::string& appID) {
    // The outcome, any error included, is ignored; the running watch is what shows the app's end.
    background(
        [core = core_, appID](std::stop_token) {
            core->runningApps.stop(appID, 3.0);
            return true;
        },
        [](Outcome<bool>) {});
}

void AppModel::installFromFile(const fs::path& file) {
    struct Package {
        std::string id;
        std::string name;
        std::optional<StoreOrigin> origin;
    };
    const QString fileName = qs(file.filename().string());
    const LocalizedText title{"Cannot install " + fileName, "无法安装 " + fileName,
                              fileName + "をインストールできません", "無法安裝 " + fileName};
    auto installer = store_;
    // Works in two stages. The first reads the package manifest and, when that id is already
    // installed, its Store origin; the second installs the file and reloads the apps.
    background(
        [core = core_, installer, file](std::stop_token) {
            const Manifest manifest = core->library.packageManifest(file);
            Package package{manifest.id, manifest.name, std::nullopt};
            if (core->library.app(manifest.id))
                package.origin = installer->origin(manifest.id);
            return package;
        },
        [this, installer, file, title](Outcome<Package> read) {
            if (!read.ok()) {
                report(read.error(), title);
                return;
            }
            const Package package = read.value();
            // When the app being replaced came from a Store repository, a notice tells the user it
            // will get no more Store updates. The install goes ahead anyway.
            if (package.origin) {
                const QString name = qs(package.name), repo = qs(package.origin->repo);
                setNotice(Notice::make(
                    text({"Installed from a file", "已从文件安装", "ファイルからインストール済み",
                          "已從檔案安裝"}),
                    text({name + " was from " + repo + "; it will no longer get Store updates.",
                          name + " 原来自 " + repo + "，之后不再从商店更新。",
                          name + "は" + repo +
                              "から入手したアプリです。今後はストアの更新を受け取れません。",
                          name + " 原來自 " + repo + "，之後不再從商店更新。"})));
            }
            background(
                [core = core_, installer, file, id = package.id](std::stop_token) {
                    core->coordinator.installFile(*installer, file, id);
                    return readLoaded(*core, *installer, std::nullopt);
                },
                [this, title, id = package.id](Outcome<Loaded> installed) {
                    if (!installed.ok()) {
                        report(installed.error(), title);
                        return;
                    }
                    // After a successful install, the apps are reloaded, any pending update for
                    // the id is dropped, and the Library page is shown.
                    applyLoaded(std::move(installed.value()), false);
                    eraseAppUpdate(id);
                    setSection(Page::library);
                });
        });
}

void AppModel::uninstall(const std::string& appID) {
    background(
        [core = core_, installer = store_, appID](std::stop_token) {
            core->coordinator.uninstall(*installer, appID);
            return readLoaded(*core, *installer, std::nullopt);
        },
        [this, appID](Outcome<Loaded> outcome) {
            if (!outcome.ok()) {
                report(outcome.error(), {"Cannot uninstall", "无法卸载",
                                         "アンインストールできません", "無法解除安裝"});
                return;
            }
            // The favorite is removed only after a successful uninstall, and through saveSettings,
            // so the removal also reaches disk.
            if (isFavorite(appID))
                saveSettings(
                    [&appID](ProfileSettings& settings) { std::erase(settings.favorites, appID); });
            eraseAppUpdate(appID);
            applyLoaded(std::move(outcome.value()), false);
        });
}

void AppModel::endBusy(const std::string& appID) {
    core_->coordinator.endBusy(appID);
    applyJobState();
}

void AppModel::refreshAll(std::function<void()> done) {
    // Counts down from 3, one step for each of the three checks below. done runs on the call that
    // brings the count to 0, so with three calls of ended it runs once, after the last.
    auto left = std::make_shared<int>(3);
    auto ended = [left, done = std::move(done)] {
        if (--*left == 0 && done)
            done();
    };
    updateModel_->check(true, ended);
    flashModel_->checkRelease(ended);
    refreshUpdates(ended);
}

// ---------------------------------------------------------------------------
// Store downloads and app updates

AppModel::Operation AppModel::installFromStoreOperation(std::string repo) {
    return AppCoordinator::installFromStoreOperation(std::move(repo));
}

// Copies the coordinator's job state into the download list and the busy set, and emits each
// signal only for the part that changed.
void AppModel::applyJobState() {
    AppCoordinator::JobState state = core_->coordinator.jobState();
    if (state.downloads != downloadList_->rows()) {
        downloadList_->setRows(state.downloads);
        emit storeDownloadsChanged();
    }
    if (state.busy != busyApps_) {
        busyApps_ = std::move(state.busy);
        emit busyAppsChanged();
    }
}

void AppModel::refreshUpdates(std::function<void()> done) {
    auto installer = store_;
    background([core = core_,
                installer](std::stop_token stop) { return installer->checkForUpdates(stop); },
               [this, installer, done](Outcome<std::vector<StoreUpdateStatus>> outcome) {
                   // A failed check keeps what was known; an answer for a Store that
                   // has been switched away from is dropped.
                   if (outcome.ok() && store_ == installer) {
                       std::map<std::string, StoreUpdateStatus> updates;
                       for (const StoreUpdateStatus& status : outcome.value())
                           if (status.hasUpdate())
                               updates.insert_or_assign(status.appID, status);
                       setAppUpdates(std::move(updates));
                   }
                   if (done)
                       done();
               });
}

void AppModel::updateApp(const std::string& appID) {
    auto found = appUpdates_.find(appID);
    // Nothing starts without a known update for the app, or while the app already has a job.
    if (found == appUpdates_.end() || busyApps_.contains(appID))
        return;
    // Uses the app id as the name unless the app is found among the installed apps.
    QString name = qs(appID);
    for (const InstalledApp& app : apps())
        if (app.manifest.id == appID) {
            name = qs(app.manifest.name);
            break;
        }
    startDownload(appID, name, {}, AppCoordinator::updateOperation(found->second), this,
                  [this](Outcome<InstalledApp> outcome) {
                      if (!outcome.ok())
                          report(outcome.error(),
                                 {"Cannot update", "无法更新", "更新できません", "無法更新"});
                  });
}

Task AppModel::startDownload(const std::string& appID, const QString& name,
                             Downloader::Progress progress, Operation operation, QObject* receiver,
                             DownloadDone done) {
    // Refusing reports a Cancelled failure to done and returns an empty Task. This happens for an
    // app that already has a download, or when beginJob throws Cancelled; any other exception from
    // beginJob reaches the caller.
    auto refuse = [&] {
        if (done)
            done(Outcome<InstalledApp>::failure(std::make_exception_ptr(Cancelled())));
        return Task();
    };
    if (downloadTasks_.contains(appID))
        return refuse();
    try {
        core_->coordinator.beginJob(appID, name.toStdString());
    } catch (const Cancelled&) {
        return refuse();
    }
    applyJobState();

    struct Finished {
        InstalledApp app;
        Loaded loaded;
    };
    // With a receiver, done later runs only if the guard still reads true; without one, done
    // always runs.
    const bool guarded = receiver != nullptr;
    auto caller = Worker::guard(receiver);
    // Worker::run is called directly here, rather than through background, so that its Task can be
    // kept; started and finished are therefore paired by hand.
    started();
    Task task = Worker::run(
        this,
        [core = core_, installer = store_, appID, operation = std::move(operation),
         progress = std::move(progress)](std::stop_token stop) {
            Finished finished;
            finished.app = core->coordinator.runJob(appID, *installer, operation, progress, stop);
            finished.loaded = readLoaded(*core, *installer, std::nullopt);
            return finished;
        },
        [this, appID, guarded, caller, done = std::move(done)](Outcome<Finished> outcome) {
            // The result starts as the job's failure and becomes a success only when the job
            // finished, after the apps are reloaded and the app's pending update is dropped.
            Outcome<InstalledApp> result = Outcome<InstalledApp>::failure(outcome.error());
            if (outcome.ok()) {
                Finished& finished = outcome.value();
                applyLoaded(std::move(finished.loaded), false);
                eraseAppUpdate(finished.app.manifest.id);
                result = Outcome<InstalledApp>::success(std::move(finished.app));
            }
            // The download entry and the job end before done runs, so done sees the app no longer
            // busy.
            removeDownload(appID);
            if (done && (!guarded || *caller))
                done(std::move(result));
            finished();
        });
    // The map is copied and passed to the setter, so downloadTasksChanged is emitted.
    auto tasks = downloadTasks_;
    tasks[appID] = task;
    setDownloadTasks(std::move(tasks));
    return task;
}

void AppModel::removeDownload(const std::string& appID) {
    auto tasks = downloadTasks_;
    tasks.erase(appID);
    setDownloadTasks(std::move(tasks));
    core_->coordinator.endJob(appID);
    applyJobState();
}

void AppModel::cancelDownload(const std::string& appID) {
    // Does nothing when the coordinator does not mark the app as cancelling. Otherwise the busy
    // state is shown first, and then the running task is cancelled.
    if (!core_->coordinator.markCancelling(appID))
        return;
    applyJobState();
    if (auto task = downloadTasks_.find(appID); task != downloadTasks_.end())
        task->second->cancel();
}

void AppModel::setStoreDomain(const QString& domain) {
    // A Store change is refused while any Store download is listed.
    if (!storeDownloads().empty())
        return;
    core_->mirror.save(domain.toStdString());
    StoreClient client = core_->mirror.makeClient(core_->platform, environment_);
    const QString host = hostOf(client.api);
    if (mirrorDomain_ != host) {
        mirrorDomain_ = host;
        emit mirrorDomainChanged();
    }
    setStoreInstaller(std::make_shared<StoreInstaller>(core_->library, client, Downloader()),
                      client);
    // The pages' model starts over with the new Store; the old one goes once
    // whatever is delivering to it has returned.
    StoreModel* dropped = storeModel_;
    // client_ now holds the new client, so the new StoreModel is built on it.
    storeModel_ = new StoreModel(*this, *client_, this);
    emit storeModelChanged();
    dropped->deleteLater();
    // Updates found on the old Store are cleared, then checked again against the new installer.
    setAppUpdates({});
    refreshUpdates();
}

} // namespace morvex
