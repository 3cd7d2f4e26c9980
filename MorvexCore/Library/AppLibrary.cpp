/*
 * Installs, lists and removes apps, each kept as a folder named by its id under the data root's
 * apps folder. install unpacks a package into a hidden .staging- folder, checks its manifest, its
 * entry executable and that the app is not running, records its store origin in an extended
 * attribute, then swaps the folder into place. remove renames the app folder to a hidden
 * .removing- name before deleting it, so the app's own name holds a whole folder or nothing.
 * sweepLeftovers deletes hidden folders left by interrupted runs. lock_ serializes install and
 * remove, while apps and loadApp read the folders without it.
 */
#include "MorvexCore/Library/AppLibrary.h"

#include "MorvexCore/Library/UnpackPackage.h"
#include "MorvexCore/Shared/PackageError.h"
#include "MorvexCore/Shared/ZipArchive.h"
#include "MorvexCore/System/ExtendedAttributes.h"
#include "MorvexCore/System/Text.h"
#include "MorvexCore/System/Uuid.h"
#include "MorvexCore/System/WholeFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>

namespace morvex {

namespace fs = std::filesystem;

namespace {

// Removes a folder with everything in it when it goes out of scope; errors are ignored.
class FolderRemover {
public:
    explicit FolderRemover(fs::path folder) : folder_(std::move(folder)) {}
    ~FolderRemover() {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    // Copying is deleted so that exactly one owner removes the folder.
    FolderRemover(const FolderRemover&) = delete;
    FolderRemover& operator=(const FolderRemover&) = delete;

private:
    fs::path folder_;
};

// Puts the staging folder in the place of the destination in one step, so
// that the app's place always holds the old folder or the new one. After an
// exchange the staging path holds the old folder.
void swapIntoPlace(const fs::path& staging, const fs::path& destination, const fs::path& apps) {
    // lstat, so a symlink at the destination counts as present and is replaced rather than
    // followed.
    struct stat info {};
    if (::lstat(destination.c_str(), &info) != 0) {
        if (errno != ENOENT)
            throwErrno(destination.c_str());
        if (::rename(staging.c_str(), destination.c_str()) != 0)
            throwErrno(destination.c_str());
        return;
    }
    // RENAME_EXCHANGE swaps both names in one atomic step.
    if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, destination.c_str(), RENAME_EXCHANGE) == 0)
        return;
    // EINVAL or ENOSYS mean the file system cannot exchange; any other error is final.
    if (errno != EINVAL && errno != ENOSYS)
        throwErrno(destination.c_str());
    // A file system without exchange: move the old folder aside first, and
    // back again if the new one cannot take its place.
    fs::path aside = apps / (".removing-" + randomUUID());
    if (::rename(destination.c_str(), aside.c_str()) != 0)
        throwErrno(destination.c_str());
    // After a failed move, the old folder is renamed back, so the remover finds nothing at aside
    // and the old app stays.
    FolderRemover removeAside(aside);
    if (::rename(staging.c_str(), destination.c_str()) != 0) {
        // errno is saved because the rollback rename may overwrite it.
        int error = errno;
        ::rename(aside.c_str(), destination.c_str());
        throwErrno(error, destination.c_str());
    }
}

// The manifest's modification time serves as the install date; a file that cannot be stat'ed gives
// distantPast.
InstalledApp::Clock::time_point modificationDate(const fs::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0)
        return InstalledApp::distantPast;
    auto since =
        std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec);
    return InstalledApp::Clock::time_point(
        std::chrono::duration_cast<InstalledApp::Clock::duration>(since));
}

} // namespace

std::optional<fs::path> InstalledApp::iconURL() const {
    if (!manifest.icon)
        return std::nullopt;
    return directory / *manifest.icon;
}

AppLibrary::AppLibrary(DataRoot root, Platform platform)
    : root_(std::move(root)), platform_(std::move(platform)) {}

// Services are refused on any platform. Otherwise the message lists the platform's targets
// separated by commas; for example, targets a and b give "a, b".
std::optional<std::string> AppLibrary::platformProblem(const Manifest& m) const {
    if (m.isService())
        return m.name + " is a background service; services run on Morvex OS handhelds";
    if (platform_.supports(m.target, m.tier))
        return std::nullopt;
    std::string targets;
    for (const std::string& target : platform_.targets)
        targets += (targets.empty() ? "" : ", ") + target;
    return m.name + " is built for " + m.target + " (" + m.tier + "); this Mac runs " + targets;
}

InstalledApp AppLibrary::install(const fs::path& package,
                                 const std::optional<std::string>& expectedID,
                                 const RunningTest& isRunning) {
    return install(package, expectedID, std::nullopt, isRunning);
}

InstalledApp AppLibrary::install(const fs::path& package,
                                 const std::optional<std::string>& expectedID,
                                 const std::optional<StoreOrigin>& origin,
                                 const RunningTest& isRunning) {
    std::lock_guard guard(lock_);
    const fs::path apps = root_.apps();
    createDirectoryWithIntermediates(apps);
    // Staging lives inside apps, so the final rename stays on one file system.
    const fs::path staging = apps / (".staging-" + randomUUID());
    // Whatever happens, the staging folder goes: on failure it holds the
    // rejected package, after an exchange the replaced version.
    FolderRemover removeStaging(staging);

    // unpackPackage fills staging and returns the manifest that every check below uses.
    Manifest m = unpackPackage(package, staging);
    if (expectedID && *expectedID != m.id)
        throw PackageError::invalid("the package is " + m.id + ", not " + *expectedID);
    if (auto problem = platformProblem(m))
        throw PackageError::unsupported(*problem);

    // The entry must be in a recognized format, and for Mach-O the CPU type of the manifest's
    // target must be among the file's own. Any other recognized kind is not checked further.
    ExecutableFormat format = detectFormat(staging / m.entry);
    if (format.kind == ExecutableFormat::Kind::other)
        throw PackageError::unsupported(m.entry + " is not a macOS executable");
    if (format.kind == ExecutableFormat::Kind::machO) {
        std::optional<std::int32_t> cpu = cpuTypeForTarget(m.target);
        if (!cpu || std::find(format.cpuTypes.begin(), format.cpuTypes.end(), *cpu) ==
                        format.cpuTypes.end())
            throw PackageError::unsupported(m.entry + " is not an executable for " + m.target);
    }

    // The running test comes last before the swap; if it fails, the remover still deletes staging.
    if (isRunning(m.id))
        throw PackageError::running(m.id);
    // The origin, or its absence, is written on the staging folder so that it moves into place
    // along with the app.
    writeStoreOrigin(origin, staging);

    const fs::path destination = apps / m.id;
    swapIntoPlace(staging, destination, apps);

    const fs::path manifestFile = destination / "manifest.json";
    // UTIME_NOW for both times stamps the manifest with the current time, which loadApp reads back
    // as installedAt.
    const timespec now[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
    ::utimensat(AT_FDCWD, manifestFile.c_str(), now,
                AT_SYMLINK_NOFOLLOW); // a date is not worth failing for

    // Reloading from the destination makes the returned record match what apps reports.
    std::optional<InstalledApp> installed = loadApp(m.id);
    if (!installed)
        throw PackageError::io(m.id + " did not install");
    return *installed;
}

void AppLibrary::remove(const std::string& id, const RunningTest& isRunning) {
    std::lock_guard guard(lock_);
    // Only an app that loads, meaning a readable manifest whose id matches its folder name, can be
    // removed.
    std::optional<InstalledApp> installed = loadApp(id);
    if (!installed)
        throw PackageError::notInstalled(id);
    if (isRunning(id))
        throw PackageError::running(id);
    // The rename takes the app out of view at once; if deleting fails, the hidden folder is left
    // for sweepLeftovers.
    const fs::path removing = root_.apps() / (".removing-" + randomUUID());
    if (::rename(installed->directory.c_str(), removing.c_str()) != 0)
        throwErrno(installed->directory.c_str());
    std::error_code ignored; // the start-up sweep deletes whatever stays
    fs::remove_all(removing, ignored);
}

std::vector<InstalledApp> AppLibrary::apps() const {
    std::vector<InstalledApp> result;
    std::error_code error;
    // If the folder cannot be listed, the loop ends and returns whatever was gathered, possibly
    // nothing.
    for (fs::directory_iterator it(root_.apps(), error), end; !error && it != end;
         it.increment(error)) {
        std::string name = it->path().filename().string();
        if (!checkIdentifier(name))
            continue;
        if (std::optional<InstalledApp> app = loadApp(name))
            result.push_back(std::move(*app));
    }
    // stable_sort keeps directory order among apps whose names compare equal.
    std::stable_sort(result.begin(), result.end(),
                     [](const InstalledApp& a, const InstalledApp& b) {
                         return text::compareFileManagerOrder(a.manifest.name, b.manifest.name) < 0;
                     });
    return result;
}

// Any failure to read or parse the manifest gives no app instead of an exception.
std::optional<InstalledApp> AppLibrary::loadApp(const std::string& id) const {
    InstalledApp app;
    app.directory = root_.apps() / id;
    const fs::path manifestFile = app.directory / "manifest.json";
    try {
        // An installed manifest passed the package limit; anything larger is not ours.
        app.manifest = parseManifest(readWholeFile(manifestFile, maxManifestBytes));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // A manifest whose id differs from its folder name is rejected.
    if (app.manifest.id != id)
        return std::nullopt;
    app.installedAt = modificationDate(manifestFile);
    app.originRecord = readStoreOrigin(app.directory);
    return app;
}

std::optional<InstalledApp> AppLibrary::app(const std::string& id) const {
    if (!checkIdentifier(id))
        return std::nullopt;
    return loadApp(id);
}

// Reads only manifest.json from the archive, without unpacking it, under the same size limit as
// installed manifests.
Manifest AppLibrary::packageManifest(const fs::path& package) const {
    ZipArchive archive(package);
    const ZipEntry* entry = archive.entry("manifest.json");
    if (entry == nullptr)
        throw PackageError::invalid("no manifest.json");
    return parseManifest(archive.data(*entry, maxManifestBytes));
}

void AppLibrary::sweepLeftovers() const {
    std::error_code error;
    // Paths are collected first and removed afterwards, so the folder is not changed while it is
    // being listed.
    std::vector<fs::path> leftovers;
    for (fs::directory_iterator it(root_.apps(), error), end; !error && it != end;
         it.increment(error)) {
        std::string name = it->path().filename().string();
        if (name.starts_with(".staging-") || name.starts_with(".removing-"))
            leftovers.push_back(it->path());
    }
    for (const fs::path& leftover : leftovers) {
        std::error_code ignored;
        fs::remove_all(leftover, ignored);
    }
}

// A read failure or an empty value counts as recorded with no origin, a missing attribute as
// legacy, and anything else is parsed.
AppOriginRecord readStoreOrigin(const fs::path& folder) {
    std::optional<std::string> value;
    try {
        value = extendedAttributes::read(folder, AppLibrary::storeOriginAttribute,
                                         AppLibrary::maxManifestBytes);
    } catch (const std::system_error&) {
        return AppOriginRecord::recorded();
    }
    if (!value)
        return AppOriginRecord::legacy();
    if (value->empty())
        return AppOriginRecord::recorded();
    return AppOriginRecord::recorded(parseStoreOrigin(*value));
}

void writeStoreOrigin(const std::optional<StoreOrigin>& origin, const fs::path& folder) {
    // An absent origin is encoded too; the attribute's presence is what readStoreOrigin uses to
    // tell recorded apps from legacy ones.
    std::string value = encodeStoreOrigin(origin);
    // Held to the same limit that readStoreOrigin reads with, so whatever is written can be read
    // back.
    if (value.size() > AppLibrary::maxManifestBytes)
        throw PackageError::invalid("the app source record is too large");
    extendedAttributes::write(folder, AppLibrary::storeOriginAttribute, value);
}

} // namespace morvex
