#pragma once

#include "MorvexCore/Library/ProfileError.h"
#include "MorvexCore/Shared/DataRoot.h"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvex {

// One person's corner of the launcher: a folder below profiles/ named by id.
struct Profile {
    static constexpr std::string_view defaultName = "Default";
    static constexpr std::size_t maxNameLength = 24; // user-perceived characters

    std::string id;          // 16 lowercase hexadecimal digits; also the folder's name
    std::string name;        // may be empty: the profile made at first start
    std::uint64_t created{}; // seconds since 1970

    // The name, or "Default" when it is empty. Shown and compared everywhere.
    std::string displayName() const;

    friend bool operator==(const Profile&, const Profile&) = default;
};

// The profiles below the data root and the record of the current one.
// current, create, rename, deleteProfile and switchTo hold the lock for their
// whole run; the other operations take no lock. Every failure they throw is a
// ProfileError: a file that cannot be written is ProfileError.io.
class Profiles {
public:
    static constexpr std::size_t idLength = 16;

    explicit Profiles(DataRoot root) : root_(std::move(root)) {}
    Profiles(const Profiles&) = delete;
    Profiles& operator=(const Profiles&) = delete;

    const DataRoot& root() const noexcept { return root_; }

    // No value when the name is acceptable, else the message of the first rule broken.
    static std::optional<std::string> nameProblem(std::string_view name);
    static bool isProfileID(std::string_view text);
    // Whether a profile of the list other than `skippedID` is already called
    // that (names compare without regard to case or canonical spelling).
    static bool nameTaken(const std::vector<Profile>& profiles, const std::string& name,
                          const std::string* skippedID);

    std::filesystem::path directory(const std::string& id) const;

    // Every readable profile, oldest first (equal times by id). Never fails.
    std::vector<Profile> list() const;
    // The profile stored under the id, or nothing when its profile.ini cannot be read.
    std::optional<Profile> load(const std::string& id) const;
    // The trimmed text of device/current-profile, unchecked; nothing when unreadable.
    std::optional<std::string> currentID() const;

    // The current profile; repairs a missing or stale record, and makes the
    // very first profile when there is none.
    Profile current();
    // A new profile; it does not become current.
    Profile create(const std::string& name);
    Profile rename(const std::string& id, const std::string& name);
    // Deletes the profile with its saves, settings and recent launches.
    void deleteProfile(const std::string& id);
    void switchTo(const std::string& id);

    // Removes half-made and half-deleted profile folders (any entry of
    // profiles/ whose name starts with "."), and the temporary files of
    // interrupted writes in the profiles and in device/. Called once at
    // start-up by the data root's owner. Never fails.
    void sweepLeftovers() const;

    // These expect the caller to hold the lock.
    Profile makeProfileDirectory(const std::string& name);
    void writeCurrent(const std::string& id);
    void writeProfile(const Profile& profile);

private:
    std::string freeID() const;

    DataRoot root_;
    std::mutex lock_;
};

// The text of profile.ini.
std::string profileText(std::string_view name, std::uint64_t created);
// Reads profile.ini leniently: bad lines are skipped, a bad name or time
// falls back to the empty name or 0.
Profile parseProfileText(std::string id, std::string_view text);

} // namespace morvex
