#pragma once

#include "MorvexCore/Library/AppLibrary.h"
#include "MorvexCore/Library/Platform.h"
#include "MorvexCore/Library/ProfileSettings.h"
#include "MorvexCore/Library/Profiles.h"
#include "MorvexCore/Library/RunningApps.h"
#include "MorvexCore/Shared/DataRoot.h"
#include "MorvexCore/Shared/DataRootLock.h"
#include "MorvexCore/Store/AppCoordinator.h"
#include "MorvexCore/Store/StoreClient.h"
#include "MorvexCore/Store/StoreInstaller.h"
#include "MorvexCore/Store/StoreMirror.h"
#include "MorvexCore/Store/StoreUpdateStatus.h"
#include "MorvexUI/Base/LauncherLog.h"
#include "MorvexUI/Base/LocalizedText.h"
#include "MorvexUI/Base/Localizer.h"
#include "MorvexUI/Base/Notice.h"
#include "MorvexUI/Base/RowListModel.h"
#include "MorvexUI/Base/TaskHandle.h"
#include "MorvexUI/Base/Worker.h"
#include "MorvexUI/Model/Page.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace morvex {

class FlashModel;
class StoreModel;
class UpdateModel;

using AppListModel = RowListModel<InstalledApp>;
using DownloadListModel = RowListModel<AppCoordinator::Download>;

// The one model of the user interface: it owns the core services, mirrors
// their state for the views (each observed field has a getter and a
// …Changed signal that is emitted only on a real change), and runs every
// operation on apps, profiles, settings and the Store. It lives on the GUI
// thread; file and network work runs on worker threads and the results are
// applied here in the order the operation defines.
class AppModel : public QObject {
    Q_OBJECT

public:
    using Language = ProfileSettings::Language;
    using Appearance = ProfileSettings::Appearance;
    using StoreDownload = AppCoordinator::Download;
    using Operation = AppCoordinator::Operation;
    using Environment = DataRoot::Environment;
    using DownloadDone = std::function<void(Outcome<InstalledApp>)>;

    // Takes the data root's lock first, then builds every service in order,
    // loads the current profile, its settings and the installed apps, and
    // starts the 2-second running-apps poll. Throws DataRootInUse, before
    // anything in the data root is read or written, when another launcher
    // holds it; any later failure becomes state, a notice and log lines. The
    // environment is the launcher's own (MORVEX_PAGE, MORVEX_STORE_API, and
    // the base of a launched app's environment).
    AppModel(DataRoot root, Platform platform,
             Environment environment = DataRoot::processEnvironment(), QObject* parent = nullptr);
    ~AppModel() override;

    // --- Constants ---
    const DataRoot& root() const;
    const Platform& platform() const;
    LauncherLog& log() const { return *log_; }
    AppLibrary& library() const;
    Profiles& profiles() const;
    const StoreMirror& mirror() const;
    RunningApps& runningApps() const;
    AppCoordinator& coordinator() const;
    const Environment& environment() const { return environment_; }
    // The card flashing workflow behind the Flash page.
    FlashModel& flashModel() const { return *flashModel_; }
    // The launcher's own updates.
    UpdateModel* updateModel() const { return updateModel_; }
    // Replaces the flash model (tests give one over a fake disk monitor); the
    // model takes it over.
    void setFlashModel(std::unique_ptr<FlashModel> model);

    // --- Observed state ---
    // The installer in use; replaced when the Store domain changes.
    const std::shared_ptr<StoreInstaller>& store() const { return store_; }
    // The client the installer talks to (and the Store pages load with).
    const StoreClient& storeClient() const { return *client_; }
    const QString& mirrorDomain() const { return mirrorDomain_; }
    const std::vector<StoreDownload>& storeDownloads() const { return downloadList_->rows(); }
    const std::map<std::string, Task>& downloadTasks() const { return downloadTasks_; }
    Page section() const { return section_; }
    void setSection(Page section);
    const std::vector<InstalledApp>& apps() const { return appList_->rows(); }
    const std::vector<Profile>& profileList() const { return profileList_; }
    const Profile& profile() const { return profile_; }
    const ProfileSettings& settings() const { return settings_; }
    const std::set<std::string>& runningIDs() const { return runningIDs_; }
    QTimer* runningWatch() const { return runningWatch_; }
    const std::map<std::string, StoreUpdateStatus>& appUpdates() const { return appUpdates_; }
    const std::set<std::string>& busyApps() const { return busyApps_; }
    const std::optional<Notice>& notice() const { return notice_; }
    void setNotice(std::optional<Notice> notice);
    bool showFavoritesOnly() const { return showFavoritesOnly_; }
    void setShowFavoritesOnly(bool on);
    bool requestImport() const { return requestImport_; }
    void setRequestImport(bool on);
    // The Store pages' model; a new one comes with every change of the Store domain.
    StoreModel* storeModel() const { return storeModel_; }

    // The two long lists as item models that signal only the rows that changed.
    AppListModel* appList() const { return appList_; }
    DownloadListModel* downloadList() const { return downloadList_; }

    // --- State and start-up ---
    // Re-reads the current profile's settings, the profile list and the
    // installed apps in the background, then applies the appearance.
    void reload();
    void reloadApps();
    // Polls the running-app registry in the background; a changed set of
    // running apps replaces runningIDs.
    void refreshRunning();
    // The settings' language, with system resolved from the user's preferred
    // languages. Never system.
    Language effectiveLanguage() const;
    Localizer localizer() const { return Localizer{effectiveLanguage()}; }
    // Picks one of the four translations in the effective language.
    QString text(const LocalizedText& text) const { return localizer().text(text); }
    void applyAppearance();
    // A failed operation: a log line with the title and the error, then a new
    // notice with the title and the localized error text. A cancellation is
    // dropped without a trace.
    void report(const std::exception_ptr& error, const LocalizedText& title);
    // The localized text of an error in the effective language.
    QString errorText(const std::exception_ptr& error) const;
    void setLanguage(Language language);
    void setAppearance(Appearance appearance);

    // --- Launching, installing and uninstalling ---
    // The apps the Library page shows, in display order.
    std::vector<InstalledApp> libraryApps() const;
    // Favorites first in favorites order, then the most recently launched,
    // then by localized name in the file manager's order.
    bool libraryOrder(const InstalledApp& a, const InstalledApp& b) const;
    // The current profile's last launches (app id to seconds since 1970), as
    // last read: after each reload and launch.
    const std::map<std::string, std::uint64_t>& recentLaunches() const { return recent_; }
    void launch(const InstalledApp& app);
    // SIGTERM to the app's process group, SIGKILL 3 seconds later if it still runs.
    void quit(const std::string& appID);
    void installFromFile(const std::filesystem::path& file);
    void uninstall(const std::string& appID);
    void endBusy(const std::string& appID);
    // Runs every check at once: the launcher's release feed, the OS release
    // and the Store update statuses; `done` is called once all have ended.
    // Reports nothing itself.
    void refreshAll(std::function<void()> done = {});
    bool isFavorite(const std::string& appID) const;
    bool isRunning(const std::string& appID) const;
    // The app's Store origin from what the last reload read; none for an app
    // installed from a file or not installed.
    std::optional<StoreOrigin> storeOrigin(const std::string& appID) const;

    // --- Store downloads and app updates ---
    void refreshUpdates(std::function<void()> done = {});
    void updateApp(const std::string& appID);
    // Runs one Store job for the app id and hands its outcome to `done` (on
    // the GUI thread, while `receiver` exists). A second job for an id that
    // has one fails with Cancelled at once, before this returns, and nothing
    // is added. `progress` gets every download report on the downloading
    // thread. Answers the job's task, or none for a refused duplicate.
    Task startDownload(const std::string& appID, const QString& name, Downloader::Progress progress,
                       Operation operation, QObject* receiver, DownloadDone done);
    void cancelDownload(const std::string& appID);
    // Stores the domain and rebuilds the installer over a new client; does
    // nothing while downloads run. Throws the mirror's refusal of a domain.
    void setStoreDomain(const QString& domain);
    static Operation installFromStoreOperation(std::string repo);

    // --- Profiles and settings ---
    bool createProfile(const QString& name);
    bool renameProfile(const std::string& profileID, const QString& name);
    void deleteProfile(const std::string& profileID);
    void switchProfile(const std::string& profileID);
    void toggleFavorite(const std::string& appID);
    // The one road of a settings change: applied to a copy, written, and
    // only then taken over; a failed write keeps the old settings.
    void saveSettings(const std::function<void(ProfileSettings&)>& change);

    // The one road out of the program: a card write under way is stopped
    // first, and readyToQuit follows once it has ended (descriptor closed,
    // mounts allowed, log written); at once when nothing is written. No
    // launcher update installs from then on.
    void quitLauncher();
    bool quitting() const { return quitting_; }

    // Background operations of this model not yet finished (polls included).
    int pendingWork() const { return pendingWork_; }

signals:
    void storeChanged();
    void mirrorDomainChanged();
    void storeDownloadsChanged();
    void downloadTasksChanged();
    void sectionChanged();
    void appsChanged();
    void profileListChanged();
    void profileChanged();
    void settingsChanged();
    void runningIDsChanged();
    void runningWatchChanged();
    void appUpdatesChanged();
    void busyAppsChanged();
    void noticeChanged();
    void showFavoritesOnlyChanged();
    void requestImportChanged();
    void storeModelChanged();
    void flashModelChanged();
    // Nothing stands in the way of ending the program any more.
    void readyToQuit();
    void pendingWorkChanged();

private:
    struct Core;
    struct Loaded;

    static Loaded readLoaded(Core& core, const StoreInstaller& installer,
                             const std::optional<std::string>& profileID);
    template <typename Work, typename Done> void background(Work work, Done done);
    void started();
    void finished();

    void applyLoaded(Loaded loaded, bool withSettings);
    void applyJobState();
    void removeDownload(const std::string& appID);
    void setApps(const std::vector<InstalledApp>& apps);
    void setProfile(const Profile& profile);
    void setProfileList(const std::vector<Profile>& list);
    void setSettings(const ProfileSettings& settings);
    void setRunningIDs(const std::set<std::string>& ids);
    void setAppUpdates(std::map<std::string, StoreUpdateStatus> updates);
    void eraseAppUpdate(const std::string& appID);
    void setStoreInstaller(std::shared_ptr<StoreInstaller> installer, StoreClient client);
    void setDownloadTasks(std::map<std::string, Task> tasks);
    void startRunningWatch();

    // Held for the life of the model; first, so nothing touches the data
    // root without it.
    DataRootLock lock_;
    std::shared_ptr<Core> core_;
    Environment environment_;
    LauncherLog* log_ = nullptr;
    FlashModel* flashModel_ = nullptr;
    std::shared_ptr<StoreInstaller> store_;
    std::unique_ptr<StoreClient> client_;
    QString mirrorDomain_;
    std::map<std::string, Task> downloadTasks_;
    Page section_ = Page::discover;
    std::vector<Profile> profileList_;
    Profile profile_;
    ProfileSettings settings_;
    std::set<std::string> runningIDs_;
    QTimer* runningWatch_ = nullptr;
    std::map<std::string, StoreUpdateStatus> appUpdates_;
    std::set<std::string> busyApps_;
    std::optional<Notice> notice_;
    bool showFavoritesOnly_ = false;
    bool requestImport_ = false;
    StoreModel* storeModel_ = nullptr;
    UpdateModel* updateModel_ = nullptr;

    AppListModel* appList_ = nullptr;
    DownloadListModel* downloadList_ = nullptr;
    std::map<std::string, std::uint64_t> recent_;
    StoreInstaller::Origins legacyOrigins_;
    bool pollRunning_ = false;
    bool quitting_ = false;
    int pendingWork_ = 0;
};

} // namespace morvex
