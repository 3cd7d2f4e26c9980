#pragma once

#include <map>
#include <string>
#include <vector>

namespace morvex {

// The user's preferred language identifiers, most preferred first, as the
// locale variables give them: the entries of LANGUAGE (colon-separated), then
// the messages locale, which is the first of LC_ALL, LC_MESSAGES and LANG that
// is set and not empty. Encoding and modifier suffixes (".UTF-8", "@euro")
// are cut off; empty entries and the C and POSIX locales are left out.
std::vector<std::string> preferredLanguages(const std::map<std::string, std::string>& environment);

// The same for this process's environment, read anew on every call.
std::vector<std::string> preferredLanguages();

} // namespace morvex
