#include "MorvexCore/Library/Profiles.h"

#include "MorvexCore/Library/SettingLines.h"
#include "MorvexCore/Shared/Hashing.h"
#include "MorvexCore/System/AtomicFile.h"
#include "MorvexCore/System/FileHandle.h"
#include "MorvexCore/System/Text.h"
#include "MorvexCore/System/TextFile.h"
#include "MorvexCore/System/Uuid.h"

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <span>
#include <system_error>
#include <unistd.h>

namespace morvex {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view profileFileName = "profile.ini";
// profile.ini and current-profile are a few bytes; anything far bigger is not ours.
constexpr std::uint64_t smallFileLimit = 1 << 20;

bool isControlOrLineEnd(char32_t scalar) {
    text::UnicodeCategory category = text::generalCategory(scalar);
    return category == text::UnicodeCategory::Cc || category == text::UnicodeCategory::Cf ||
           text::isNewline(scalar);
}

// Names are compared without regard to case, and canonically equivalent
// spellings count as one name.
bool namesClash(std::string_view a, std::string_view b) {
    return text::canonicallyEquivalent(text::toLower(a), text::toLower(b));
}

std::uint64_t nowInSeconds() {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
    // A clock set before 1970 cannot be told in unsigned seconds; 0 is the nearest.
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

// The folder is not yet a profile, so a plain write serves; it is synced
// before the folder is moved into place.
void writePlainFile(const fs::path& path, std::string_view bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throwErrno(path.c_str());
    FileHandle file(fd);
    file.writeAll(std::as_bytes(std::span(bytes.data(), bytes.size())));
    if (::fsync(file.fd()) != 0)
        throwErrno(path.c_str());
}

// Runs one file step of the store; a failure becomes ProfileError.io in plain
// words (what could not be done, to which file, and the system's reason)
// rather than the library's own text.
template <class Step>
decltype(auto) fileStep(std::string_view action, const fs::path& path, Step&& step) {
    try {
        return step();
    } catch (const std::system_error& error) {
        throw ProfileError::io("Cannot " + std::string(action) + " " + path.string() + ": " +
                               error.code().message());
    }
}

void createFolder(const fs::path& folder) {
    fileStep("create the folder", folder, [&] { createDirectoryWithIntermediates(folder); });
}

void writeAtomically(const fs::path& file, std::string_view bytes) {
    fileStep("write", file, [&] { writeFileAtomically(file, bytes); });
}

} // namespace

std::string Profile::displayName() const {
    return name.empty() ? std::string(defaultName) : name;
}

std::optional<std::string> Profiles::nameProblem(std::string_view name) {
    std::string trimmed = text::trimWhitespace(name);
    if (trimmed.empty())
        return "A profile needs a name";
    // Bytes that are not UTF-8 cannot be shown and would change on the next
    // read; they are refused with the control characters.
    if (!text::isValidUtf8(name))
        return "A profile name cannot hold control characters";
    if (trimmed != name)
        return "A profile name cannot start or end with a space";
    if (text::graphemeCount(name) > Profile::maxNameLength)
        return "A profile name has at most 24 characters";
    std::u32string scalars = text::codePoints(name);
    if (std::any_of(scalars.begin(), scalars.end(), isControlOrLineEnd))
        return "A profile name cannot hold control characters";
    return std::nullopt;
}

bool Profiles::isProfileID(std::string_view text) {
    return text.size() == idLength && !containsNonHexDigit(text);
}

bool Profiles::nameTaken(const std::vector<Profile>& profiles, const std::string& name,
                         const std::string* skippedID) {
    return std::any_of(profiles.begin(), profiles.end(), [&](const Profile& profile) {
        return (skippedID == nullptr || profile.id != *skippedID) &&
               namesClash(profile.displayName(), name);
    });
}

fs::path Profiles::directory(const std::string& id) const {
    return root_.profiles() / id;
}

std::vector<Profile> Profiles::list() const {
    std::vector<Profile> profiles;
    std::error_code error;
    fs::directory_iterator it(root_.profiles(), error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        std::string name = it->path().filename().string();
        if (!isProfileID(name))
            continue;
        if (std::optional<Profile> profile = load(name))
            profiles.push_back(std::move(*profile));
    }
    std::stable_sort(profiles.begin(), profiles.end(), [](const Profile& a, const Profile& b) {
        return a.created != b.created ? a.created < b.created : a.id < b.id;
    });
    return profiles;
}

std::optional<Profile> Profiles::load(const std::string& id) const {
    std::optional<std::string> text = readTextFile(directory(id) / profileFileName, smallFileLimit);
    if (!text)
        return std::nullopt;
    return parseProfileText(id, *text);
}

std::optional<std::string> Profiles::currentID() const {
    std::optional<std::string> text = readTextFile(root_.currentProfileFile(), smallFileLimit);
    if (!text)
        return std::nullopt;
    return text::trimWhitespaceAndNewlines(*text);
}

Profile Profiles::current() {
    std::lock_guard guard(lock_);
    if (std::optional<std::string> id = currentID(); id && isProfileID(*id)) {
        if (std::optional<Profile> profile = load(*id))
            return *profile;
    }
    std::vector<Profile> profiles = list();
    Profile profile = profiles.empty() ? makeProfileDirectory("") : profiles.front();
    writeCurrent(profile.id);
    return profile;
}

Profile Profiles::create(const std::string& name) {
    std::lock_guard guard(lock_);
    if (std::optional<std::string> problem = nameProblem(name))
        throw ProfileError::badName(*problem);
    if (nameTaken(list(), name, nullptr))
        throw ProfileError::taken(name);
    return makeProfileDirectory(name);
}

Profile Profiles::rename(const std::string& id, const std::string& name) {
    std::lock_guard guard(lock_);
    if (std::optional<std::string> problem = nameProblem(name))
        throw ProfileError::badName(*problem);
    // The id comes from the caller; one that is not a profile id must never
    // become part of a path that is written to.
    if (!isProfileID(id))
        throw ProfileError::notFound(id);
    std::optional<Profile> profile = load(id);
    if (!profile)
        throw ProfileError::notFound(id);
    if (nameTaken(list(), name, &id))
        throw ProfileError::taken(name);
    profile->name = name;
    writeProfile(*profile);
    return *profile;
}

void Profiles::deleteProfile(const std::string& id) {
    std::lock_guard guard(lock_);
    if (!isProfileID(id) || !load(id))
        throw ProfileError::notFound(id);
    if (std::optional<std::string> current = currentID(); current && *current == id)
        throw ProfileError::isCurrent();
    fs::path aside = root_.profiles() / (".deleting-" + id + "-" + randomUUID());
    std::error_code error;
    fs::rename(directory(id), aside, error);
    if (error)
        throw ProfileError::io("Cannot move the profile " + id + " aside: " + error.message());
    // Once moved it is no longer a profile; what cannot be removed now is swept at the next start.
    fs::remove_all(aside, error);
}

void Profiles::switchTo(const std::string& id) {
    std::lock_guard guard(lock_);
    if (!isProfileID(id) || !load(id))
        throw ProfileError::notFound(id);
    writeCurrent(id);
}

void Profiles::sweepLeftovers() const {
    std::error_code error;
    std::vector<fs::path> leftovers;
    std::vector<fs::path> profileFolders;
    fs::directory_iterator it(root_.profiles(), error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        std::string name = it->path().filename().string();
        if (name.starts_with('.'))
            leftovers.push_back(it->path());
        else if (isProfileID(name))
            profileFolders.push_back(it->path());
    }
    for (const fs::path& leftover : leftovers) {
        std::error_code ignored;
        fs::remove_all(leftover, ignored);
    }
    // Temporary files of atomic writes cut short: profile.ini, the launcher's
    // settings and recent launches, and device/ (current-profile, running.json)
    // with the Store's mirror choice.
    for (const fs::path& folder : profileFolders) {
        sweepInterruptedWrites(folder);
        sweepInterruptedWrites(folder / "launcher");
    }
    sweepInterruptedWrites(root_.device());
    sweepInterruptedWrites(root_.store());
}

std::string Profiles::freeID() const {
    for (;;) {
        std::string id;
        for (std::size_t i = 0; i < idLength / 2; ++i) {
            std::byte byte;
            fillRandomBytes(std::span(&byte, 1));
            static constexpr char digits[] = "0123456789abcdef";
            id += digits[std::to_integer<unsigned>(byte) >> 4];
            id += digits[std::to_integer<unsigned>(byte) & 0xf];
        }
        std::error_code error;
        if (!fs::exists(fs::symlink_status(directory(id), error)))
            return id;
    }
}

Profile Profiles::makeProfileDirectory(const std::string& name) {
    createFolder(root_.profiles());
    Profile profile{freeID(), name, nowInSeconds()};
    fs::path staging = root_.profiles() / (".new-" + profile.id);
    createFolder(staging / "launcher");
    createFolder(staging / "apps");
    fs::path file = staging / profileFileName;
    fileStep("write", file,
             [&] { writePlainFile(file, profileText(profile.name, profile.created)); });
    // The file, then the folder that names it, then the move: after a power
    // cut the profile is either whole or still a .new- folder for the sweep.
    fileStep("write", staging, [&] { syncFolder(staging); });
    fileStep("move into place", staging, [&] { fs::rename(staging, directory(profile.id)); });
    fileStep("write", root_.profiles(), [&] { syncFolder(root_.profiles()); });
    return profile;
}

void Profiles::writeCurrent(const std::string& id) {
    createFolder(root_.device());
    writeAtomically(root_.currentProfileFile(), id + "\n");
}

void Profiles::writeProfile(const Profile& profile) {
    if (!isProfileID(profile.id))
        throw ProfileError::notFound(profile.id);
    fs::path folder = directory(profile.id);
    createFolder(folder);
    writeAtomically(folder / profileFileName, profileText(profile.name, profile.created));
}

std::string profileText(std::string_view name, std::uint64_t created) {
    return "name = " + std::string(name) + "\ncreated = " + std::to_string(created) + "\n";
}

Profile parseProfileText(std::string id, std::string_view text) {
    Profile profile{std::move(id), "", 0};
    settinglines::forEachSetting(text, [&](const std::string& key, const std::string& value) {
        if (key == "name") {
            if (!Profiles::nameProblem(value))
                profile.name = value;
        } else if (key == "created") {
            profile.created = settinglines::parseUnsignedDecimal(value).value_or(0);
        }
    });
    return profile;
}

} // namespace morvex
