#include "MorvexCore/Library/ProfileStore.h"

#include "MorvexCore/Library/SettingLines.h"
#include "MorvexCore/Shared/DataRoot.h"
#include "MorvexCore/Shared/Hashing.h"
#include "MorvexCore/System/AtomicFile.h"
#include "MorvexCore/System/Text.h"
#include "MorvexCore/System/TextFile.h"

namespace morvex {

namespace fs = std::filesystem;

namespace {

fs::path launcherFolder(const fs::path& directory) {
    return directory / "launcher";
}

// A file far bigger than any settings or launch record is not ours; it reads as absent.
constexpr std::uint64_t settingsFileLimit = 4 << 20;

// Splits at "=" into at most two pieces, passing over empty pieces: "=" at
// the start of the line is skipped, and after the first non-empty piece the
// rest of the line is the second piece, whatever it holds.
std::vector<std::string_view> splitOnce(std::string_view line) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] != '=')
            continue;
        if (i > start) {
            pieces.push_back(line.substr(start, i - start));
            start = i + 1;
            break;
        }
        start = i + 1;
    }
    if (start < line.size())
        pieces.push_back(line.substr(start));
    return pieces;
}

} // namespace

fs::path ProfileStore::appDirectory(const std::string& appID) const {
    return directory / "apps" / appID;
}

ProfileSettings ProfileStore::loadSettings() const {
    std::optional<std::string> text =
        readTextFile(launcherFolder(directory) / "settings.ini", settingsFileLimit);
    return text ? parseSettingsText(*text) : ProfileSettings{};
}

void ProfileStore::saveSettings(const ProfileSettings& settings) const {
    fs::path folder = launcherFolder(directory);
    createDirectoryWithIntermediates(folder);
    writeFileAtomically(folder / "settings.ini", settingsText(settings));
}

std::map<std::string, std::uint64_t> ProfileStore::loadRecent() const {
    std::optional<std::string> text =
        readTextFile(launcherFolder(directory) / "recent.ini", settingsFileLimit);
    return text ? parseRecentText(*text) : std::map<std::string, std::uint64_t>{};
}

void ProfileStore::recordLaunch(const std::string& appID,
                                std::chrono::system_clock::time_point at) const {
    std::map<std::string, std::uint64_t> recent = loadRecent();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
    // A clock set before 1970 cannot be told in unsigned seconds; 0 sorts it as never played.
    recent[appID] = seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
    std::string text;
    for (const auto& [id, time] : recent) // std::map keeps the ids in byte order
        text += id + " = " + std::to_string(time) + "\n";
    fs::path folder = launcherFolder(directory);
    createDirectoryWithIntermediates(folder);
    writeFileAtomically(folder / "recent.ini", text);
}

std::map<std::string, std::uint64_t> parseRecentText(std::string_view text) {
    std::map<std::string, std::uint64_t> recent;
    for (std::string_view line : text::splitLines(text)) {
        std::vector<std::string_view> pieces = splitOnce(line);
        if (pieces.size() != 2)
            continue;
        std::string id = text::trimWhitespace(pieces[0]);
        std::optional<std::uint64_t> time =
            settinglines::parseUnsignedDecimal(text::trimWhitespace(pieces[1]));
        if (!checkIdentifier(id) || !time)
            continue;
        recent[id] = *time;
    }
    return recent;
}

} // namespace morvex
