#pragma once

#include "MorvexCore/Shared/DataRoot.h"

#include <filesystem>
#include <string>

namespace morvex {

// Opening the launcher at login: an XDG autostart desktop entry in
// $XDG_CONFIG_HOME/autostart/ (else ~/.config/autostart/). The state is read
// back from the file every time, so a change made by hand or by another
// instance is seen.
class LoginItem {
public:
    static constexpr const char* entryName = "io.morvex.launcher.desktop";

    // `command` is the program the desktop starts at login.
    LoginItem(const DataRoot::Environment& environment, std::filesystem::path command);

    const std::filesystem::path& file() const noexcept { return file_; }

    // The entry exists and is neither hidden nor switched off.
    bool enabled() const;
    // Writes the entry atomically, or removes it. Failures are thrown as
    // std::system_error or std::filesystem::filesystem_error; a program path
    // no desktop entry can name (a line break or another control character,
    // not UTF-8) is refused with std::errc::invalid_argument.
    void setEnabled(bool on) const;

private:
    std::filesystem::path file_;
    std::filesystem::path command_;
};

// The value of a desktop entry's Exec key that starts `program` with no
// arguments: quoted and escaped as an Exec argument, then as a string value.
std::string desktopEntryExec(const std::string& program);

} // namespace morvex
