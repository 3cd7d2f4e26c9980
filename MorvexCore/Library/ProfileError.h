#pragma once

#include "MorvexCore/System/Error.h"

#include <string>

namespace morvex {

// Why a profile could not be created, renamed, deleted or switched to.
class ProfileError : public Error {
public:
    enum class Kind { badName, taken, notFound, io, isCurrent };

    ProfileError(Kind kind, std::string payload);

    // The payload is the message of the broken name rule.
    static ProfileError badName(std::string message) { return {Kind::badName, std::move(message)}; }
    // The payload is the name as it was asked for.
    static ProfileError taken(std::string name) { return {Kind::taken, std::move(name)}; }
    static ProfileError notFound(std::string id) { return {Kind::notFound, std::move(id)}; }
    static ProfileError io(std::string description) { return {Kind::io, std::move(description)}; }
    static ProfileError isCurrent() { return {Kind::isCurrent, {}}; }

    Kind kind() const noexcept { return kind_; }
    const std::string& payload() const noexcept { return payload_; }

    friend bool operator==(const ProfileError& a, const ProfileError& b) {
        return a.kind_ == b.kind_ && a.payload_ == b.payload_;
    }

private:
    Kind kind_;
    std::string payload_;
};

} // namespace morvex
