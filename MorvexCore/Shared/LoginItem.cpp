#include "MorvexCore/Shared/LoginItem.h"

#include "MorvexCore/System/AtomicFile.h"
#include "MorvexCore/System/TextFile.h"

#include <cerrno>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace morvex {

namespace {

// Desktop entries quote a program path that holds blanks or quoting characters.
std::string quotedCommand(const std::string& command) {
    if (command.find_first_of(" \t\"'\\$`") == std::string::npos)
        return command;
    std::string quoted = "\"";
    for (char c : command) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

std::string trimmed(const std::string& text) {
    auto begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos)
        return {};
    auto end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

} // namespace

LoginItem::LoginItem(const DataRoot::Environment& environment, fs::path command)
    : file_(configurationFolder(environment) / "autostart" / entryName),
      command_(std::move(command)) {}

bool LoginItem::enabled() const {
    auto text = readTextFile(file_, 64 * 1024);
    if (!text)
        return false;
    // Only the main group counts; "Hidden=true" or a desktop's own switch
    // turn an existing entry off.
    std::istringstream lines(*text);
    std::string line;
    bool inMainGroup = false;
    while (std::getline(lines, line)) {
        line = trimmed(line);
        if (line.empty() || line.front() == '#')
            continue;
        if (line.front() == '[') {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup)
            continue;
        auto equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        auto key = trimmed(line.substr(0, equals));
        auto value = trimmed(line.substr(equals + 1));
        if (key == "Hidden" && value == "true")
            return false;
        if (key == "X-GNOME-Autostart-enabled" && value == "false")
            return false;
    }
    return true;
}

void LoginItem::setEnabled(bool on) const {
    if (!on) {
        std::error_code error;
        fs::remove(file_, error);
        if (error)
            throw fs::filesystem_error("Cannot remove the autostart entry", file_, error);
        return;
    }
    createDirectoryWithIntermediates(file_.parent_path());
    std::string entry = "[Desktop Entry]\n"
                        "Type=Application\n"
                        "Name=Morvex\n"
                        "Exec=" +
                        quotedCommand(command_.string()) +
                        "\n"
                        "Icon=io.morvex.launcher\n"
                        "Terminal=false\n"
                        "X-GNOME-Autostart-enabled=true\n";
    writeFileAtomically(file_, entry);
}

} // namespace morvex
