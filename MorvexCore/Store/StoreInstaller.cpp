/*
 * Installs, updates and removes Store apps in the library. installFromStore and update turn an
 * offer or update status into a Commit and a StoreOrigin, take an AppFlow for the app id, check
 * the commit and validate the package. They then call downloadAndCommit, which downloads by digest
 * and checks the commit again under the commit lock right before the library installs. installFile
 * and uninstall take only the commit lock. Origins come from each app's record, or for legacy
 * records from the origins.json map, which origins() and checkForUpdates read once for all apps.
 */
#include "MorvexCore/Store/StoreInstaller.h"

#include "MorvexCore/Shared/Hashing.h"
#include "MorvexCore/Shared/PackageError.h"
#include "MorvexCore/System/Url.h"
#include "MorvexCore/System/WholeFile.h"

#include <exception>
#include <system_error>

namespace morvex {

namespace {

// Far above any real legacy map; a larger file counts as unreadable.
constexpr std::uint64_t maximumLegacyOriginsBytes = 16ull << 20;

// The refusal used when an offer or status has any kind other than "app".
const char* const servicesMessage = "Services run on Morvex OS handhelds, not on a Mac";

// Uses the error_code overload so a missing file or failed removal never throws; it runs inside
// catch handlers and a destructor.
void removeIgnoringErrors(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

} // namespace

// Keeps one Store install or update per app id at a time: two flows of one
// app would share one download file, and the second one's commit check must
// see what the first one left. Waiting never holds the commit lock.
class StoreInstaller::AppFlow {
public:
    AppFlow(StoreInstaller& installer, std::string appID, std::stop_token stop)
        : installer_(installer), appID_(std::move(appID)) {
        std::unique_lock lock(installer_.flowsLock_);
        // The wait rechecks the predicate on each wake; it returns false only when stop is
        // requested first, which becomes Cancelled with nothing inserted.
        if (!installer_.flowEnded_.wait(lock, stop,
                                        [&] { return !installer_.flows_.contains(appID_); }))
            throw Cancelled();
        installer_.flows_.insert(appID_);
    }
    ~AppFlow() {
        {
            std::lock_guard lock(installer_.flowsLock_);
            installer_.flows_.erase(appID_);
        }
        // notify_all rather than notify_one: waiters for different app ids share one condition
        // variable, so a single wake could reach the wrong waiter and leave the right one asleep.
        installer_.flowEnded_.notify_all();
    }
    AppFlow(const AppFlow&) = delete;
    AppFlow& operator=(const AppFlow&) = delete;

private:
    StoreInstaller& installer_;
    std::string appID_;
};

void checkStorePackage(const StorePackage& package) {
    // Missing fields count as notReady, matching the message that the package is still being
    // checked; malformed ones below count as badPackage.
    if (!package.url || !package.sha256 || !package.size)
        throw StoreInstallError::notReady();
    if (!isSHA256Hex(*package.sha256))
        throw StoreInstallError::badPackage();
    if (*package.size < 1 || *package.size > StoreInstaller::maximumPackageSize)
        throw StoreInstallError::badPackage();
    std::optional<ParsedURL> url = parseURL(*package.url);
    // The parser lower-cases the scheme; the Store must write it as "https".
    const bool https = url && url->scheme == "https" && package.url->starts_with("https:");
    if (!url || (!https && url->host != "localhost"))
        throw StoreInstallError::badPackage();
}

StoreInstaller::StoreInstaller(AppLibrary& library, StoreClient client, Downloader downloader)
    : library_(library), client_(std::move(client)), downloader_(downloader) {}

std::filesystem::path StoreInstaller::downloadFolder() const {
    return library_.root().store() / "download";
}

StoreInstaller::Origins StoreInstaller::legacyOrigins() const {
    try {
        std::string json =
            readWholeFile(library_.root().store() / "origins.json", maximumLegacyOriginsBytes);
        // A file that fails to parse counts as empty, like a missing or oversized one caught
        // below.
        return parseStoreOrigins(json).value_or(Origins{});
    } catch (const std::exception&) {
        return {};
    }
}

std::optional<StoreOrigin> StoreInstaller::origin(const InstalledApp& app,
                                                  const Origins* legacy) const {
    if (app.originRecord.kind == AppOriginRecord::Kind::legacy) {
        Origins loaded;
        // Without a map from the caller, the file is read on each call; origins() passes one so
        // that it is read once for all apps.
        if (legacy == nullptr) {
            loaded = legacyOrigins();
            legacy = &loaded;
        }
        auto found = legacy->find(app.manifest.id);
        if (found == legacy->end())
            return std::nullopt;
        return found->second;
    }
    return app.originRecord.origin;
}

std::optional<StoreOrigin> StoreInstaller::origin(const std::string& appID) const {
    if (!checkIdentifier(appID))
        return std::nullopt;
    std::optional<InstalledApp> app = library_.loadApp(appID);
    if (!app)
        return std::nullopt;
    return origin(*app);
}

StoreInstaller::Origins StoreInstaller::origins() const {
    Origins legacy = legacyOrigins();
    Origins result;
    for (const InstalledApp& app : library_.apps())
        if (std::optional<StoreOrigin> found = origin(app, &legacy))
            result.emplace(app.manifest.id, std::move(*found));
    return result;
}

void StoreInstaller::checkCommit(const Commit& commit) const {
    std::optional<InstalledApp> installed;
    if (checkIdentifier(commit.appID))
        installed = library_.loadApp(commit.appID);
    // Only update sets expectedVersion. For example, if 1.2 was expected and the library now holds
    // 1.3, or the app is gone, the commit fails with changedWhileWaiting.
    if (commit.expectedVersion &&
        (!installed || installed->manifest.version != *commit.expectedVersion))
        throw StoreInstallError::changedWhileWaiting(commit.appID);
    // Nothing is installed under this id, so a fresh install needs no origin match.
    if (!installed)
        return;
    std::optional<StoreOrigin> current = origin(*installed);
    // An app installed with no Store origin came from a file.
    if (!current)
        throw StoreInstallError::otherSource(commit.appID, std::nullopt);
    if (current->repo != commit.repo)
        throw StoreInstallError::otherSource(commit.appID, current->repo);
    // A stored origin without a repository id accepts any; otherwise the ids must match, and a
    // commit with no id fails against a stored one.
    if (!current->repositoryID || commit.repositoryID == current->repositoryID)
        return;
    throw StoreInstallError::repositoryChanged(commit.appID);
}

InstalledApp StoreInstaller::downloadAndCommit(const Commit& commit, const StorePackage& package,
                                               StoreOrigin origin, const IsRunning& isRunning,
                                               const Installing& installing,
                                               const Downloader::Progress& progress,
                                               std::stop_token stop) {
    // Named by digest, so a retry of the same package finds the same partial file.
    const std::filesystem::path destination = downloadFolder() / (*package.sha256 + ".mvx");
    try {
        downloader_.download(*package.url, destination, *package.size, *package.sha256,
                             downloadLimit, progress, stop);
    } catch (const Cancelled&) {
        // A cancelled download does not leave its partial file behind.
        removeIgnoringErrors(Downloader::partialPath(destination));
        throw;
    } catch (...) {
        // Any other error after stop was requested is treated as a cancel.
        if (!stop.stop_requested())
            throw; // the partial file stays so that the next try resumes it
        removeIgnoringErrors(Downloader::partialPath(destination));
        throw Cancelled();
    }

    // From here on the downloaded file is removed however the install ends.
    struct RemoveDownload {
        // A reference is enough because destination is declared before the guard and outlives it.
        const std::filesystem::path& path;
        ~RemoveDownload() { removeIgnoringErrors(path); }
    } removeDownload{destination};

    if (installing)
        installing();
    // Checked again after the callback and before the lock, so a stop requested while the callback
    // ran installs nothing.
    if (stop.stop_requested())
        throw Cancelled();

    std::lock_guard lock(commitLock_);
    // Checked again under the lock because installFile and uninstall take only the commit lock,
    // not an AppFlow, and may change the app during the download.
    checkCommit(commit);
    return library_.install(destination, commit.appID, std::move(origin), isRunning);
}

InstalledApp StoreInstaller::installFromStore(const std::string& repo, const IsRunning& isRunning,
                                              const Installing& installing,
                                              const Downloader::Progress& progress,
                                              std::stop_token stop) {
    StoreOffer offer = client_.offer(repo, stop);
    if (!checkIdentifier(offer.appID))
        throw StoreInstallError::badPackage();
    if (offer.kind != "app")
        throw PackageError::unsupported(servicesMessage);

    // Held until return, so a second flow for this app waits through this one's download and
    // commit.
    AppFlow flow(*this, offer.appID, stop);
    const Commit commit{offer.repo, offer.repositoryID, offer.appID, std::nullopt};
    {
        // This early check refuses a mismatched source before any download; downloadAndCommit
        // checks again.
        std::lock_guard lock(commitLock_);
        checkCommit(commit);
    }
    // Must run before sha256 is dereferenced below and in downloadAndCommit.
    checkStorePackage(offer.package);
    StoreOrigin origin{offer.repo, offer.repositoryID, offer.version, offer.tag,
                       *offer.package.sha256};
    return downloadAndCommit(commit, offer.package, std::move(origin), isRunning, installing,
                             progress, stop);
}

InstalledApp StoreInstaller::update(const StoreUpdateStatus& status, const IsRunning& isRunning,
                                    const Installing& installing,
                                    const Downloader::Progress& progress, std::stop_token stop) {
    if (!status.package || !status.version || !status.tag)
        throw StoreInstallError::badPackage();
    // Taken first, so that the repository id below is read after an earlier
    // flow of this app has ended.
    AppFlow flow(*this, status.appID, stop);
    // A status without a repository id borrows the installed origin's id, so the id comparison in
    // checkCommit passes for it.
    std::optional<std::uint64_t> repositoryID = status.repositoryID;
    if (!repositoryID)
        if (std::optional<StoreOrigin> current = origin(status.appID))
            repositoryID = current->repositoryID;
    if (!checkIdentifier(status.appID))
        throw StoreInstallError::badPackage();
    // A status without a kind is taken as an app.
    if (status.kind.value_or("app") != "app")
        throw PackageError::unsupported(servicesMessage);

    // The installed version from the status becomes expectedVersion, so the commit fails if the
    // app changed after the update check.
    const Commit commit{status.repo, repositoryID, status.appID, status.installed};
    {
        std::lock_guard lock(commitLock_);
        checkCommit(commit);
    }
    checkStorePackage(*status.package);
    StoreOrigin origin{status.repo, repositoryID, *status.version, *status.tag,
                       *status.package->sha256};
    return downloadAndCommit(commit, *status.package, std::move(origin), isRunning, installing,
                             progress, stop);
}

InstalledApp StoreInstaller::installFile(const std::filesystem::path& package,
                                         const IsRunning& isRunning) {
    std::lock_guard lock(commitLock_);
    // Passes no expected id and no origin.
    return library_.install(package, std::nullopt, std::nullopt, isRunning);
}

void StoreInstaller::uninstall(const std::string& appID, const IsRunning& isRunning) {
    std::lock_guard lock(commitLock_);
    library_.remove(appID, isRunning);
}

std::vector<StoreUpdateStatus> StoreInstaller::checkForUpdates(std::stop_token stop) {
    std::vector<StoreClient::InstalledItem> items;
    {
        // Collected under the commit lock so the list does not interleave with a commit; the
        // request below is sent after the lock is released.
        std::lock_guard lock(commitLock_);
        Origins legacy = legacyOrigins();
        for (const InstalledApp& app : library_.apps())
            if (std::optional<StoreOrigin> found = origin(app, &legacy))
                items.push_back(
                    {found->repo, found->repositoryID, app.manifest.id, app.manifest.version});
    }
    return client_.updates(items, stop);
}

} // namespace morvex
