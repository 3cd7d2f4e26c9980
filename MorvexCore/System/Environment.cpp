/*
 * Copies environ into a map, splitting each entry at its first '=', so "A=b=c" gives A with value
 * "b=c"; entries without '=' are skipped, and a repeated name keeps its first value.
 */
#include "MorvexCore/System/Environment.h"

#include <string_view>

extern char** environ;

namespace morvex {

Environment processEnvironment() {
    Environment environment;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        auto equals = text.find('=');
        if (equals == std::string_view::npos)
            continue;
        environment.emplace(std::string(text.substr(0, equals)),
                            std::string(text.substr(equals + 1)));
    }
    return environment;
}

} // namespace morvex
