#pragma once

#include <map>
#include <string>

namespace morvex {

// Environment variables by name, as the services that read them take them,
// so tests can hand in an environment of their own.
using Environment = std::map<std::string, std::string>;

// The environment of this process, read anew on every call.
Environment processEnvironment();

} // namespace morvex
