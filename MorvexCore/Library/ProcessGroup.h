#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

// Starts an installed app as the leader of a process group of its own, so
// that the whole group can be signalled at once.
namespace morvex::ProcessGroup {

// Starts the executable with the arguments (the executable's full path goes
// first as argument 0), exactly the given environment and nothing of the
// launcher's, standard input on /dev/null, standard output and error shared
// with the launcher, no other descriptor of the launcher, in the working
// folder. Returns the child's process id, which is also its group's id. The
// child is reaped when it exits; nothing reports the exit. Throws
// PackageError::io "cannot start <file name>: <system text>" when it cannot start.
std::int32_t spawn(const std::filesystem::path& executable,
                   const std::vector<std::string>& arguments,
                   const std::map<std::string, std::string>& environment,
                   const std::filesystem::path& workingFolder);

} // namespace morvex::ProcessGroup

namespace morvex {

// One "key=value" entry per variable, in the map's order. Nothing is refused:
// an entry holding a NUL byte ends at it when it reaches the child.
std::vector<std::string> environmentBlock(const std::map<std::string, std::string>& environment);

} // namespace morvex
