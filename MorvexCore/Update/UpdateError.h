#pragma once

#include "MorvexCore/System/Error.h"

#include <string>

namespace morvex {

// The error of the launcher's self-update: the release feed, staging and
// installing. The message-carrying cases hold English text made where the
// failure happened; the user interface translates the fixed parts.
class UpdateError : public Error {
public:
    enum class Kind { feed, incompatible, notInstallable, verification, noRelease, notNewer };

    UpdateError(Kind kind, std::string payload = {});

    // "Cannot check for updates: <message>"
    static UpdateError feed(std::string message) { return {Kind::feed, std::move(message)}; }
    // The release's minimum system version text as the manifest gives it.
    static UpdateError incompatible(std::string minimumVersion) {
        return {Kind::incompatible, std::move(minimumVersion)};
    }
    // The message itself.
    static UpdateError notInstallable(std::string message) {
        return {Kind::notInstallable, std::move(message)};
    }
    // "The update failed verification and was not installed: <message>"
    static UpdateError verification(std::string message) {
        return {Kind::verification, std::move(message)};
    }
    static UpdateError noRelease() { return {Kind::noRelease}; }
    static UpdateError notNewer() { return {Kind::notNewer}; }

    Kind kind() const noexcept { return kind_; }
    // The carried text; empty for noRelease and notNewer.
    const std::string& payload() const noexcept { return payload_; }

    friend bool operator==(const UpdateError& a, const UpdateError& b) {
        return a.kind_ == b.kind_ && a.payload_ == b.payload_;
    }

private:
    Kind kind_;
    std::string payload_;
};

} // namespace morvex
