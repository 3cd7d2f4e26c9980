/*
 * Stages and installs launcher updates. stage downloads the release archive into the work folder
 * and unpacks it with unzip into a fresh staging folder. checkApp then requires the bundle to be
 * the release's and to match its signed file list. install copies the staged bundle beside the
 * running one, checks the copy again, and starts a detached shell that runs swapScript; the script
 * waits for the launcher to exit before renaming the bundles. The seal check verifies the list's
 * SSH signature with the key named in the requirement string, then compares every file's hash and
 * mode and every folder's mode.
 */
#include "MorvexCore/Update/UpdateInstaller.h"

#include "MorvexCore/Shared/DataRoot.h"
#include "MorvexCore/Shared/DownloadError.h"
#include "MorvexCore/Shared/Hashing.h"
#include "MorvexCore/Shared/JSONFields.h"
#include "MorvexCore/Shared/PackageError.h"
#include "MorvexCore/Shared/TrustedKeys.h"
#include "MorvexCore/System/ChildReaper.h"
#include "MorvexCore/System/MountTable.h"
#include "MorvexCore/System/SpawnSetting.h"
#include "MorvexCore/System/Text.h"
#include "MorvexCore/System/TextFile.h"
#include "MorvexCore/System/Uuid.h"
#include "MorvexCore/Update/UpdateError.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

// Passed to posix_spawn, so every child starts with the launcher's environment.
extern char** environ;

namespace morvex {

namespace fs = std::filesystem;

namespace {

// Upper sizes for reading Info.json, the signed list and its signature; toolOutputLimit (1 MiB)
// caps what runTool keeps of a tool's output.
constexpr std::uint64_t infoLimit = 64 * 1024;
constexpr std::uint64_t fileListLimit = 16 * 1024 * 1024;
constexpr std::uint64_t signatureLimit = 64 * 1024;
constexpr std::size_t toolOutputLimit = 1 << 20;

// Paths relative to the bundle. parseFileList rejects either as an entry and sealProblem leaves
// both out of the compared files, since the list cannot hash itself or its signature.
const fs::path fileListPath = "Contents/CodeSignature/files";
const fs::path signaturePath = "Contents/CodeSignature/files.sig";

// Reasons returned by locationProblem: the first for a removable or read-only mount, the second
// when the bundle or its parent lacks write access.
const std::string movePlace = "Move Morvex to a folder of your own to install updates";
const std::string unwritablePlace =
    "Morvex's folder cannot be written; move Morvex to a folder of your own to install updates";

// The two quoted values of a requirement with the quotes removed; neither can hold a quote, since
// the parser stops at the first one.
struct Requirement {
    std::string identifier;
    std::string keyLine;
};

// `identifier "<id>" and key "<key line>"`, nothing else.
std::optional<Requirement> parseRequirement(std::string_view text) {
    // The lambda consumes text: it strips the prefix, takes everything up to the next quote and
    // drops that quote, so the calls must come in order. For `identifier "a" and key "b"` it
    // yields "a", leaves ` and key "b"`, then yields "b" with nothing left; any trailing text
    // fails the check below.
    auto quoted = [&text](std::string_view prefix) -> std::optional<std::string> {
        if (!text.starts_with(prefix))
            return std::nullopt;
        text.remove_prefix(prefix.size());
        std::size_t end = text.find('"');
        if (end == std::string_view::npos)
            return std::nullopt;
        std::string value(text.substr(0, end));
        text.remove_prefix(end + 1);
        return value;
    };
    std::optional<std::string> identifier = quoted("identifier \"");
    std::optional<std::string> keyLine = identifier ? quoted(" and key \"") : std::nullopt;
    if (!keyLine || !text.empty())
        return std::nullopt;
    return Requirement{*identifier, *keyLine};
}

struct SealedFile {
    std::string path;
    std::string sha256;
    unsigned mode = 0;
};

// The signed file list: "<sha256>  <octal mode>  <path>\n" lines, sorted by
// path bytes, each path safe and named once.
std::optional<std::vector<SealedFile>> parseFileList(std::string_view text) {
    std::vector<SealedFile> files;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        if (end == std::string_view::npos)
            return std::nullopt;
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);

        // Each line needs 64 hex digits and two spaces. The mode runs to the next double space,
        // and everything after that is the path, so a path may itself hold spaces.
        if (line.size() < 64 + 2 || !isSHA256Hex(line.substr(0, 64)) || line.substr(64, 2) != "  ")
            return std::nullopt;
        std::string_view rest = line.substr(66);
        std::size_t modeEnd = rest.find("  ");
        if (modeEnd == std::string_view::npos || modeEnd == 0 || modeEnd > 4)
            return std::nullopt;
        unsigned mode = 0;
        // Base 8 plus the stop check reads "755" as 0755 and rejects a field such as "75x" or
        // "-7"; at most four digits keeps the value within 07777.
        auto [stop, error] = std::from_chars(rest.data(), rest.data() + modeEnd, mode, 8);
        if (error != std::errc() || stop != rest.data() + modeEnd)
            return std::nullopt;
        std::string path(rest.substr(modeEnd + 2));
        // A path checkRelativePath objects to, or one naming the list or its signature, fails the
        // whole list rather than being skipped.
        if (checkRelativePath(path) || path == fileListPath.string() ||
            path == signaturePath.string())
            return std::nullopt;
        // Requiring strictly increasing paths rejects both unsorted lines and duplicates, such as
        // "b" after "b" or "a" after "b".
        if (!files.empty() && !(files.back().path < path))
            return std::nullopt;
        files.push_back({std::move(path), std::string(line.substr(0, 64)), mode});
    }
    return files;
}

// Why a file or folder of the bundle could be changed by another user, or
// run with rights other than its caller's; the signed list names no folders,
// so their modes are judged here.
std::optional<std::string> modeProblem(const std::string& name, unsigned mode) {
    // For example 0755 and 0644 pass, 0775 fails on group write, and 04755 fails on the
    // set-user-id bit.
    if ((mode & (S_IWGRP | S_IWOTH)) != 0)
        return name + " can be written by others";
    if ((mode & (S_ISUID | S_ISGID | S_ISVTX)) != 0)
        return name + " has a set-user-id, set-group-id or sticky bit";
    return std::nullopt;
}

// Why the bundle's files are not exactly the signed ones, or nothing.
std::optional<std::string> sealProblem(const fs::path& app, const std::string& fileList,
                                       const std::string& signature,
                                       const SSHSignatureVerifier& verifier) {
    // The signature is checked before the list is parsed, so only a list signed by the required
    // key is ever interpreted.
    try {
        verifier.verify(fileList, signature);
    } catch (const SignatureError& error) {
        return error.what();
    }
    std::optional<std::vector<SealedFile>> sealed = parseFileList(fileList);
    if (!sealed)
        return "the signed file list cannot be read";

    std::map<std::string, unsigned> found; // relative path -> mode, of the listed files
    std::map<std::string, unsigned> modes; // of every file and folder below the bundle
    std::error_code error;
    // The error_code overloads make an unreadable folder stop the walk instead of throwing; the
    // error is reported after the loop. Links are not followed: symlink_status describes the link
    // itself, which is neither folder nor regular file and so is refused.
    for (fs::recursive_directory_iterator it(app, error), end; !error && it != end;
         it.increment(error)) {
        const fs::file_status status = it->symlink_status(error);
        if (error)
            break;
        const std::string path = it->path().lexically_relative(app).generic_string();
        // Masked to 07777 so only permission, set-id and sticky bits remain, the same form as the
        // list's modes.
        const unsigned mode = static_cast<unsigned>(status.permissions()) & 07777;
        modes[path] = mode;
        if (fs::is_directory(status))
            continue;
        if (!fs::is_regular_file(status))
            return path + " is not a regular file";
        if (path != fileListPath.generic_string() && path != signaturePath.generic_string())
            found[path] = mode;
    }
    std::error_code topError;
    // The iterator never yields the bundle folder itself, so its own mode is read here.
    const fs::file_status top = fs::symlink_status(app, topError);
    if (error || topError)
        return "the app's files cannot be listed";

    // Each listed file must be present with the same mode and hash and is then erased from found;
    // whatever remains afterwards was never listed.
    for (const SealedFile& file : *sealed) {
        auto present = found.find(file.path);
        if (present == found.end())
            return file.path + " is missing";
        if (present->second != file.mode)
            return file.path + " has another mode";
        try {
            if (sha256OfFile(app / file.path) != file.sha256)
                return file.path + " was changed";
        } catch (const std::system_error&) {
            return file.path + " cannot be read";
        }
        found.erase(present);
    }
    if (!found.empty())
        return found.begin()->first + " is not signed";

    // Modes are judged after contents and cover the bundle folder and every entry below it,
    // including folders and the two seal files that the list does not name.
    if (std::optional<std::string> problem =
            modeProblem("the app folder", static_cast<unsigned>(top.permissions()) & 07777))
        return problem;
    for (const auto& [path, mode] : modes) {
        if (std::optional<std::string> problem = modeProblem(path, mode))
            return problem;
    }
    return std::nullopt;
}

bool removableOrReadOnly(const MountEntry& mount) {
    // A mount point equal to or below one of these folders counts; the added slash keeps "/mnt2"
    // from matching "/mnt".
    for (std::string_view folder : {"/media", "/run/media", "/mnt"}) {
        if (mount.mountPoint == folder || mount.mountPoint.starts_with(std::string(folder) + "/"))
            return true;
    }
    // Options are comma-separated and only an exact "ro" counts, so "ro,noexec" is read-only while
    // "rw,relatime" and "errors=remount-ro" are not.
    std::string_view options = mount.options;
    while (!options.empty()) {
        std::size_t comma = options.find(',');
        if (options.substr(0, comma) == "ro")
            return true;
        options.remove_prefix(comma == std::string_view::npos ? options.size() : comma + 1);
    }
    return false;
}

void removeQuietly(const fs::path& path) {
    // Errors are ignored, so cleanup after a failure never replaces the error being thrown.
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

// Resets what the launcher set up for itself (blocked and ignored signals),
// so that a child starts as from a shell.
void startPlain(SpawnAttributes& attributes, short extraFlags) {
    // An empty mask unblocks every signal in the child, and the full default set resets every
    // signal, ignored ones included, to its default action.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    attributes.apply(
        ::posix_spawnattr_setflags,
        static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | extraFlags));
    attributes.apply(::posix_spawnattr_setsigmask, &none);
    attributes.apply(::posix_spawnattr_setsigdefault, &all);
}

pid_t spawnChecked(const fs::path& program, std::vector<std::string> arguments,
                   const FileActions& actions, const SpawnAttributes& attributes) {
    std::vector<char*> argv = nullTerminated(arguments);
    pid_t child = 0;
    // Failures recorded by earlier apply calls surface here, attributes first; posix_spawn returns
    // its error number instead of setting errno.
    int error = attributes.error() != 0 ? attributes.error() : actions.error();
    if (error == 0)
        error = ::posix_spawn(&child, program.c_str(), actions.get(), attributes.get(), argv.data(),
                              environ);
    if (error != 0)
        throw std::system_error(error, std::generic_category(), "cannot start " + program.string());
    return child;
}

} // namespace

// $1 is polled with kill -0 every 0.2 s until that process is gone. $2 is renamed aside with the
// shell's pid as suffix. If moving $3 into place fails, the old bundle is moved back and $3
// removed; if the first rename fails, only $3 is removed. $4 is always removed, and the new binary
// starts in its own session with output discarded. set -u turns an unset argument into an error.
const std::string UpdateInstaller::swapScript =
    "set -u\n"
    "while kill -0 \"$1\" 2>/dev/null; do sleep 0.2; done\n"
    "old=\"$2.old-$$\"\n"
    "if mv \"$2\" \"$old\"; then\n"
    "  if mv \"$3\" \"$2\"; then rm -rf \"$old\"; else mv \"$old\" \"$2\"; rm -rf \"$3\"; fi\n"
    "else\n"
    "  rm -rf \"$3\"\n"
    "fi\n"
    "rm -rf \"$4\"\n"
    "setsid \"$2/Contents/Linux/morvex\" >/dev/null 2>&1 &";

// The requirement is not checked here; checkApp parses it on each call and refuses every bundle if
// it cannot be read.
UpdateInstaller::UpdateInstaller(UpdateFeed feed, fs::path workDirectory, std::string requirement)
    : feed_(std::move(feed)), workDirectory_(std::move(workDirectory)),
      requirement_(std::move(requirement)) {}

std::string UpdateInstaller::requirementFor(std::string_view identifier, std::string_view keyLine) {
    return "identifier \"" + std::string(identifier) + "\" and key \"" + std::string(keyLine) +
           "\"";
}

// Built on the first call and shared afterwards; initialisation of the function-local static is
// thread-safe.
const std::string& UpdateInstaller::launcherRequirement() {
    static const std::string requirement =
        requirementFor(TrustedKeys::bundleIdentifier, TrustedKeys::firstKeyLine);
    return requirement;
}

UpdateInstaller::Staged UpdateInstaller::stage(const LauncherRelease& release,
                                               const Downloader::Progress& progress,
                                               std::stop_token stop) const {
    // The digest names the archive file; only a checked release gets here,
    // but a name is never made from anything else.
    if (!isSHA256Hex(release.archive.sha256))
        throw UpdateError::feed("the manifest names an invalid file");

    // Staging folders left by earlier calls are removed, but digest-named archives are kept so
    // that a partial download can resume. A listing error just ends the scan.
    fs::create_directories(workDirectory_);
    {
        std::error_code error;
        std::vector<fs::path> leftovers;
        // Collected first and removed afterwards, so the folder is not changed while it is being
        // iterated.
        for (fs::directory_iterator it(workDirectory_, error), end; !error && it != end;
             it.increment(error)) {
            if (it->path().filename().string().starts_with("staged-"))
                leftovers.push_back(it->path());
        }
        for (const fs::path& leftover : leftovers)
            removeQuietly(leftover);
    }

    // Named only by the hex digest checked above.
    const fs::path archive = workDirectory_ / (release.archive.sha256 + ".zip");
    try {
        Downloader(feed_.session())
            .download(feed_.releaseFileURL(release, release.archive), archive,
                      release.archive.bytes, release.archive.sha256, release.archive.bytes,
                      progress, stop);
    } catch (const DownloadError& error) {
        // Only download errors become verification errors; anything else, such as cancellation,
        // propagates and leaves the archive for a later resume.
        throw UpdateError::verification(error.what());
    }

    // The version and a random UUID make each staging folder new, and the "staged-" prefix lets
    // the next call clean it up.
    const fs::path staging = workDirectory_ / ("staged-" + release.version + "-" + randomUUID());
    fs::create_directory(staging);
    try {
        runTool("/usr/bin/unzip", {"-q", archive.string(), "-d", staging.string()});
        std::vector<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(staging)) {
            // __MACOSX is tolerated; any other entry beside Morvex.app fails, as does an archive
            // with nothing in it.
            if (entry.path().filename() != "__MACOSX")
                names.push_back(entry.path().filename().string());
        }
        if (names != std::vector<std::string>{"Morvex.app"})
            throw UpdateError::verification("the archive does not hold Morvex.app alone");
        checkApp(staging / "Morvex.app", release);
    } catch (...) {
        removeQuietly(staging);
        removeQuietly(archive);
        throw;
    }
    // Once the bundle is checked the archive is no longer needed.
    removeQuietly(archive);
    return {staging / "Morvex.app", release};
}

UpdateInstaller::BundleInfo UpdateInstaller::bundleInfo(const fs::path& app) {
    std::optional<std::string> text =
        readWholeFileIfPossible(app / "Contents/Info.json", infoLimit);
    // An unread file or unparsable text leaves info empty, so both fields come back as none.
    std::optional<nlohmann::json> info = text ? json_fields::parseBounded(*text) : std::nullopt;
    auto field = [&info](const char* key) -> std::optional<std::string> {
        if (!info || !info->is_object())
            return std::nullopt;
        auto it = info->find(key);
        if (it == info->end() || !it->is_string())
            return std::nullopt;
        return it->get<std::string>();
    };
    return {field("CFBundleIdentifier"), field("CFBundleShortVersionString")};
}

void UpdateInstaller::checkApp(const fs::path& app, const LauncherRelease& release) const {
    auto refuse = [](std::string reason) { return UpdateError::verification(std::move(reason)); };

    // The bundle must be a folder itself: a link would lend another bundle's signature.
    std::error_code linkError;
    // The error is ignored: a missing path yields a status that is not a directory, so it is
    // refused like a link.
    if (!fs::is_directory(fs::symlink_status(app, linkError)))
        throw refuse("the app is not Morvex " + release.version);

    const BundleInfo info = bundleInfo(app);
    // An optional that holds nothing never equals a string, so a missing identifier or version is
    // refused here.
    if (info.identifier != TrustedKeys::bundleIdentifier || info.version != release.version)
        throw refuse("the app is not Morvex " + release.version);

    // The list and its signature must be plain files of the bundle itself.
    auto sealFile = [&app](const fs::path& path,
                           std::uint64_t limit) -> std::optional<std::string> {
        std::error_code error;
        // symlink_status makes a link in place of the list or signature count as missing.
        if (!fs::is_regular_file(fs::symlink_status(app / path, error)))
            return std::nullopt;
        return readWholeFileIfPossible(app / path, limit);
    };
    const std::optional<std::string> fileList = sealFile(fileListPath, fileListLimit);
    const std::optional<std::string> signature = sealFile(signaturePath, signatureLimit);
    if (!fileList || !signature)
        throw refuse("the app's code cannot be read");

    // A malformed requirement, or a key line the verifier rejects, leaves verifier empty and the
    // bundle is refused rather than passed.
    const std::optional<Requirement> requirement = parseRequirement(requirement_);
    std::optional<SSHSignatureVerifier> verifier;
    try {
        if (requirement)
            verifier.emplace(requirement->keyLine, bundleNamespace);
    } catch (const SignatureError&) {
    }
    if (!verifier)
        throw refuse("the signing requirement cannot be read");

    // info.identifier is known to hold a value here, since it equalled the bundle identifier
    // above. An identifier mismatch is reported without hashing anything.
    std::optional<std::string> problem =
        *info.identifier != requirement->identifier
            ? std::optional<std::string>("the identifier is not " + requirement->identifier)
            : sealProblem(app, *fileList, *signature, *verifier);
    if (problem)
        throw refuse("the code signature is not Morvex's (" + *problem + ")");
}

std::optional<std::string> UpdateInstaller::locationProblem(const fs::path& app,
                                                            const fs::path& mountTable) {
    const fs::path bundle = standardizedPath(app);
    // The mount is judged where the bundle really lies, past symbolic links.
    std::error_code error;
    // weakly_canonical resolves links along the existing part of the path; on error the
    // standardized path is used.
    fs::path real = fs::weakly_canonical(bundle, error);
    if (error)
        real = bundle;
    // An unreadable mount table skips the mount test, but the write test below still runs.
    if (std::optional<std::vector<MountEntry>> table = readMountTable(mountTable)) {
        const MountEntry* mount = mountHolding(*table, real);
        if (mount && removableOrReadOnly(*mount))
            return movePlace;
    }
    // Write access is needed on the parent, where the copy is made and the script renames, and on
    // the bundle folder itself.
    if (::access(bundle.parent_path().c_str(), W_OK) != 0 || ::access(bundle.c_str(), W_OK) != 0)
        return unwritablePlace;
    return std::nullopt;
}

void UpdateInstaller::install(const Staged& staged, const fs::path& app, std::int32_t pid) const {
    // Judged by the default table, /proc/self/mountinfo.
    if (std::optional<std::string> problem = locationProblem(app))
        throw UpdateError::notInstallable(*problem);

    const fs::path bundle = standardizedPath(app);
    // A hidden name in the same parent keeps the script's mv a rename within one folder; the
    // version and UUID keep the name unique.
    const fs::path copy =
        bundle.parent_path() / (".Morvex-" + staged.release.version + "-" + randomUUID() + ".app");
    try {
        // cp -a keeps modes, which checkApp compares with the list; the copy is checked again
        // because the copy is what gets installed.
        runTool("/usr/bin/cp", {"-a", staged.app.string(), copy.string()});
        checkApp(copy, staged.release);
    } catch (const std::exception& error) {
        removeQuietly(copy);
        throw UpdateError::notInstallable(
            "The update could not be copied beside Morvex; nothing was changed (" +
            std::string(error.what()) + ")");
    }

    SpawnAttributes attributes;
    // A session of its own: the script outlives the launcher and whatever
    // terminal or group it was started from.
    startPlain(attributes, POSIX_SPAWN_SETSID);
    FileActions actions;
    // Standard streams go to /dev/null and every other descriptor is closed, so the script holds
    // neither the launcher's files nor its terminal.
    for (int descriptor : {0, 1, 2})
        actions.apply(::posix_spawn_file_actions_addopen, descriptor, "/dev/null", O_RDWR,
                      mode_t{0});
    actions.apply(::posix_spawn_file_actions_addclosefrom_np, 3);
    try {
        // After $0 "morvex-update" come the pid, bundle, copy and staging folder as $1 to $4; the
        // script removes the staging folder itself.
        pid_t child =
            spawnChecked("/bin/sh",
                         {"/bin/sh", "-c", swapScript, "morvex-update", std::to_string(pid),
                          bundle.string(), copy.string(), staged.app.parent_path().string()},
                         actions, attributes);
        reapWhenExited(child);
    } catch (...) {
        removeQuietly(copy);
        throw;
    }
}

std::string UpdateInstaller::runTool(const fs::path& tool,
                                     const std::vector<std::string>& arguments) {
    int pipe[2];
    // O_CLOEXEC keeps the pipe out of other children; the dup2 actions give this child plain
    // descriptors 1 and 2.
    if (::pipe2(pipe, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe");

    SpawnAttributes attributes;
    startPlain(attributes, 0);
    FileActions actions;
    actions.apply(::posix_spawn_file_actions_addopen, 0, "/dev/null", O_RDONLY, mode_t{0});
    // Standard output and error share one pipe, so their text arrives interleaved in one string.
    actions.apply(::posix_spawn_file_actions_adddup2, pipe[1], 1);
    actions.apply(::posix_spawn_file_actions_adddup2, pipe[1], 2);
    actions.apply(::posix_spawn_file_actions_addclosefrom_np, 3);

    // argv[0] is the tool's own path, followed by the given arguments.
    std::vector<std::string> argv{tool.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    pid_t child = 0;
    try {
        child = spawnChecked(tool, std::move(argv), actions, attributes);
    } catch (...) {
        ::close(pipe[0]);
        ::close(pipe[1]);
        throw;
    }
    ::close(pipe[1]);

    // Read to the end, keeping the first MiB, so that a chatty tool never blocks.
    std::string output;
    char buffer[65536];
    for (;;) {
        ssize_t count = ::read(pipe[0], buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        // Past the limit the count appended is 0, yet the loop keeps draining. With 1048000 bytes
        // kept and 65536 read, only 576 are appended.
        output.append(buffer, std::min<std::size_t>(static_cast<std::size_t>(count),
                                                    toolOutputLimit - output.size()));
    }
    ::close(pipe[0]);

    int status = 0;
    // Retried on EINTR so the child is always waited for.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Death by a signal counts as failure, like a non-zero exit; the output is decoded lossily for
    // the message.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw PackageError::io(tool.filename().string() +
                               " failed: " + text::decodeUtf8Lossy(output));
    return output;
}

} // namespace morvex
