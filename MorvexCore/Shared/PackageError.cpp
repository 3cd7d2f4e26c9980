/*
 * Builds each PackageError's message from its kind and payload, and keeps the payload itself for
 * callers that compare or display it on its own.
 */
#include "MorvexCore/Shared/PackageError.h"

namespace morvex {

namespace {

std::string describe(PackageError::Kind kind, const std::string& payload) {
    switch (kind) {
    case PackageError::Kind::invalid:
        return "Not a valid package: " + payload;
    case PackageError::Kind::running:
        return payload + " is running; quit it first";
    case PackageError::Kind::notInstalled:
        return payload + " is not installed";
    // These two kinds carry a whole message, so it is used as it stands; the other kinds wrap
    // their payload, e.g. running("io.x") reads "io.x is running; quit it first".
    case PackageError::Kind::unsupported:
    case PackageError::Kind::io:
        break;
    }
    return payload;
}

} // namespace

PackageError::PackageError(Kind kind, std::string payload)
    : Error(describe(kind, payload)), kind_(kind), payload_(std::move(payload)) {}

} // namespace morvex
