#pragma once

#include "MorvexCore/Library/ProfileSettings.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace morvex {

// The files inside one profile's folder: launcher/settings.ini,
// launcher/recent.ini and the apps' save folders apps/<app id>/.
// It keeps no state: every load reads the file again, every save rewrites it.
struct ProfileStore {
    std::filesystem::path directory; // <data root>/profiles/<profile id>

    // The app's save folder in this profile, composed only: the caller creates it.
    std::filesystem::path appDirectory(const std::string& appID) const;

    // The defaults when settings.ini cannot be read. Never fails.
    ProfileSettings loadSettings() const;
    // Writes settings.ini atomically; throws the file system's error.
    void saveSettings(const ProfileSettings& settings) const;

    // App id to the time of its last launch in seconds since 1970; empty when
    // recent.ini cannot be read. Never fails.
    std::map<std::string, std::uint64_t> loadRecent() const;
    // Sets the app's last launch and rewrites recent.ini; throws the file system's error.
    void recordLaunch(const std::string& appID, std::chrono::system_clock::time_point at) const;

    friend bool operator==(const ProfileStore&, const ProfileStore&) = default;
};

// Reads recent.ini leniently: lines with a malformed app id or time are skipped.
std::map<std::string, std::uint64_t> parseRecentText(std::string_view text);

} // namespace morvex
