/*
 * Builds each error's message: taken and notFound wrap the payload in a sentence, isCurrent uses
 * fixed text, and badName and io show the payload as is.
 */
#include "MorvexCore/Library/ProfileError.h"

namespace morvex {

namespace {

std::string describe(ProfileError::Kind kind, const std::string& payload) {
    switch (kind) {
    case ProfileError::Kind::taken:
        return "A profile is already called " + payload;
    case ProfileError::Kind::notFound:
        return "No profile " + payload;
    case ProfileError::Kind::isCurrent:
        return "The profile in use cannot be deleted; switch to another one first";
    case ProfileError::Kind::badName:
    case ProfileError::Kind::io:
        break;
    }
    return payload;
}

} // namespace

// The base is built before payload is moved into payload_, so describe still reads the intact
// text.
ProfileError::ProfileError(Kind kind, std::string payload)
    : Error(describe(kind, payload)), kind_(kind), payload_(std::move(payload)) {}

} // namespace morvex
