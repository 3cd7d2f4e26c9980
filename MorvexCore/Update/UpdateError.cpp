#include "MorvexCore/Update/UpdateError.h"

namespace morvex {

namespace {

// Builds the English message kept in the Error base. The return after the switch covers a Kind
// value outside the listed enumerators. For example, incompatible with payload "2.36" gives "The
// new version needs the GNU C Library 2.36 or later".
std::string describe(UpdateError::Kind kind, const std::string& payload) {
    switch (kind) {
    case UpdateError::Kind::feed:
        return "Cannot check for updates: " + payload;
    case UpdateError::Kind::incompatible:
        // A release names the lowest C library version its build runs on.
        return "The new version needs the GNU C Library " + payload + " or later";
    case UpdateError::Kind::notInstallable:
        return payload;
    case UpdateError::Kind::verification:
        return "The update failed verification and was not installed: " + payload;
    case UpdateError::Kind::noRelease:
        return "No version is published yet";
    case UpdateError::Kind::notNewer:
        return "This version is up to date";
    }
    return payload;
}

} // namespace

// kind and payload are kept beside the message so that equality and translation can rely on them
// rather than on the English text.
UpdateError::UpdateError(Kind kind, std::string payload)
    : Error(describe(kind, payload)), kind_(kind), payload_(std::move(payload)) {}

} // namespace morvex
