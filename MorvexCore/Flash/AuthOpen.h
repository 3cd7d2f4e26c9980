#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Opening a card's raw device with administrator rights. The launcher runs no
// privileged code itself: a small helper program, started through pkexec
// (directly when the launcher already runs as root), opens the device and
// hands the descriptor back over a socket.
namespace morvex::AuthOpen {

// Opens the device with the open flags through the helper and returns the
// descriptor, which the caller owns and must close. Blocks until the helper
// has ended, the administrator prompt included: never call it on the GUI
// thread. FlashError.helperNotInstalled when the installed helper is missing
// or could be changed by someone other than root; every other failure is
// FlashError.authorization.
int openDevice(const std::string& path, int flags);

// The same with a command line of its own: the program and its arguments.
// The program gets a socket as its standard output and the null device as
// its standard error.
int openDeviceWith(const std::vector<std::string>& command);

// The command line that opens the device: the installed helper and its four
// arguments, behind pkexec unless this process is root.
std::vector<std::string> helperCommand(const std::string& path, int flags);

// The one helper the launcher runs as root: installed by an administrator
// (packaging/install-helper) where the polkit action names it. Never a copy
// in the bundle, the build folder or PATH: those the user can replace.
std::filesystem::path helperPath();

// Why the helper may not be run as root: nothing when the file and every
// folder above it, up to and including `top`, belong to root, are not
// symbolic links and give no one else the right to write.
std::optional<std::string> helperCheck(const std::filesystem::path& helper,
                                       const std::filesystem::path& top = "/");

} // namespace morvex::AuthOpen
