#include "MorvexCore/Shared/LoginItem.h"

#include "MorvexCore/System/AtomicFile.h"
#include "MorvexCore/System/Text.h"
#include "MorvexCore/System/TextFile.h"

#include <cerrno>
#include <optional>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace morvex {

namespace {

// What a desktop entry cannot name: a line break would end the value (and
// could add keys of its own), other control characters have no escape, and
// the file is UTF-8.
std::optional<std::string> unnameable(const std::string& path) {
    for (unsigned char c : path) {
        if (c == '\n' || c == '\r')
            return "the program's path holds a line break";
        if ((c < 0x20 && c != '\t') || c == 0x7f)
            return "the program's path holds a control character";
    }
    if (!text::isValidUtf8(path))
        return "the program's path is not UTF-8";
    return std::nullopt;
}

// The escapes of a string value: a backslash doubled, a tab written \t.
std::string stringValue(std::string_view text) {
    std::string value;
    for (char c : text) {
        if (c == '\\')
            value += "\\\\";
        else if (c == '\t')
            value += "\\t";
        else
            value += c;
    }
    return value;
}

// One argument of Exec: anything but plain characters is double-quoted,
// with ", `, $ and \ escaped; a literal % is written %%.
std::string execArgument(std::string_view argument) {
    std::string written;
    const bool plain =
        !argument.empty() &&
        argument.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                   "0123456789/._-") == std::string_view::npos;
    if (!plain)
        written += '"';
    for (char c : argument) {
        if (!plain && (c == '"' || c == '`' || c == '$' || c == '\\'))
            written += '\\';
        written += c == '%' ? "%%" : std::string(1, c);
    }
    if (!plain)
        written += '"';
    return written;
}

std::string trimmed(const std::string& text) {
    auto begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos)
        return {};
    auto end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

} // namespace

// packaging/install-bundle writes the installed desktop entry by the same
// rules, in shell.
std::string desktopEntryExec(const std::string& program) {
    std::string value = stringValue(execArgument(program));
    // Desktops built on GLib look for the program under its written name,
    // %% and all, and refuse the entry: such a path is started through sh.
    if (program.find('%') != std::string::npos)
        value = "/bin/sh -c " + stringValue(execArgument(R"(exec "$0" "$@")")) + " " + value;
    return value;
}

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
    if (auto problem = unnameable(command_.string()))
        throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                                "An autostart entry cannot start the launcher: " + *problem);
    createDirectoryWithIntermediates(file_.parent_path());
    std::string entry = "[Desktop Entry]\n"
                        "Type=Application\n"
                        "Name=Morvex\n"
                        "Exec=" +
                        desktopEntryExec(command_.string()) +
                        "\n"
                        "Icon=io.morvex.launcher\n"
                        "Terminal=false\n"
                        "X-GNOME-Autostart-enabled=true\n";
    writeFileAtomically(file_, entry);
}

} // namespace morvex
