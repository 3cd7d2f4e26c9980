#pragma once

#include <filesystem>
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
// thread. Every failure is FlashError.authorization.
int openDevice(const std::string& path, int flags);

// The same with a command line of its own: the program and its arguments.
// The program gets a socket as its standard output and the null device as
// its standard error.
int openDeviceWith(const std::vector<std::string>& command);

// The command line that opens the device: the helper beside the running
// program and its four arguments, behind pkexec unless this process is root.
std::vector<std::string> helperCommand(const std::string& path, int flags);

// Where the helper is: the system-wide copy that the polkit action names when
// it is installed, else the one beside the running program.
std::filesystem::path helperPath();

} // namespace morvex::AuthOpen
