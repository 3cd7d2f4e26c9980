#pragma once

#include "MorvexCore/Shared/Downloader.h"
#include "MorvexCore/Update/UpdateFeed.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace morvex {

// Turns a checked launcher release into a new Morvex.app on disk and swaps it
// for the running one.
//
// A bundle is the folder Morvex.app with Contents/Info.json (identifier and
// version) and a signed list of every file below it:
// Contents/CodeSignature/files holds "<sha256>  <octal mode>  <path>" lines
// sorted by path bytes, and files.sig beside it an SSH signature of that list.
class UpdateInstaller {
public:
    struct Staged {
        std::filesystem::path app; // Morvex.app inside its staging folder
        LauncherRelease release;   // what it was checked against

        friend bool operator==(const Staged&, const Staged&) = default;
    };

    static constexpr std::string_view bundleNamespace = "morvex-launcher-bundle";

    UpdateInstaller(UpdateFeed feed, std::filesystem::path workDirectory, std::string requirement);

    // What a bundle must satisfy: its identifier and the key that signed its
    // file list, as `identifier "<id>" and key "<OpenSSH public-key line>"`.
    static std::string requirementFor(std::string_view identifier, std::string_view keyLine);
    // The launcher's own identifier and release key.
    static const std::string& launcherRequirement();

    // Downloads the release's archive (resuming an earlier partial download),
    // unpacks it into a fresh staging folder and checks the bundle. Throws
    // UpdateError, PackageError for a failed unpack, Cancelled, or the file
    // system's error; a failed unpack or check leaves nothing behind.
    Staged stage(const LauncherRelease& release, const Downloader::Progress& progress,
                 std::stop_token stop = {}) const;

    // What a bundle's Contents/Info.json says of it: a field it does not hold
    // as a string, or any in a file that cannot be read as JSON, is none.
    struct BundleInfo {
        std::optional<std::string> identifier;
        std::optional<std::string> version;
    };
    static BundleInfo bundleInfo(const std::filesystem::path& app);

    // Throws UpdateError::verification unless the bundle is the release's,
    // its files are exactly the signed ones, and no file or folder in it can
    // be written by others or has a set-user-id, set-group-id or sticky bit.
    void checkApp(const std::filesystem::path& app, const LauncherRelease& release) const;

    // Why no update can be installed over the bundle at that place, or nothing.
    // `mountTable` is the mount table to judge the place by.
    static std::optional<std::string>
    locationProblem(const std::filesystem::path& app,
                    const std::filesystem::path& mountTable = "/proc/self/mountinfo");

    // Copies the staged bundle beside the running one, checks the copy and
    // starts the swap script, which waits for `pid` to exit. The caller must
    // quit at once. Throws UpdateError::notInstallable, or the start error.
    void install(const Staged& staged, const std::filesystem::path& app, std::int32_t pid) const;

    // Runs a tool to its end and returns its standard output and error
    // together (at most the first MiB). Throws the start error unchanged, and
    // PackageError::io "<tool> failed: <output>" for a non-zero exit.
    static std::string runTool(const std::filesystem::path& tool,
                               const std::vector<std::string>& arguments);

    // The script that swaps the bundles once the launcher has quit:
    // sh -c script morvex-update <pid> <bundle> <copy> <staging folder>.
    static const std::string swapScript;

    const UpdateFeed& feed() const noexcept { return feed_; }
    const std::filesystem::path& workDirectory() const noexcept { return workDirectory_; }
    const std::string& requirement() const noexcept { return requirement_; }

private:
    UpdateFeed feed_;
    std::filesystem::path workDirectory_;
    std::string requirement_;
};

} // namespace morvex
