/*
 * Declares the package error: a kind plus a payload whose meaning depends on the kind, with one
 * factory per kind so the two always arrive together. The payload is an app ID for running and
 * notInstalled, the thing found wrong for invalid, and a complete message for unsupported and io.
 */
#pragma once

#include "MorvexCore/System/Error.h"

#include <string>

namespace morvex {

// The error of everything that reads, checks, installs or removes a package.
class PackageError : public Error {
public:
    enum class Kind { invalid, unsupported, running, notInstalled, io };

    PackageError(Kind kind, std::string payload);

    static PackageError invalid(std::string what) { return {Kind::invalid, std::move(what)}; }
    static PackageError unsupported(std::string message) {
        return {Kind::unsupported, std::move(message)};
    }
    static PackageError running(std::string appID) { return {Kind::running, std::move(appID)}; }
    static PackageError notInstalled(std::string appID) {
        return {Kind::notInstalled, std::move(appID)};
    }
    static PackageError io(std::string message) { return {Kind::io, std::move(message)}; }

    Kind kind() const noexcept { return kind_; }
    const std::string& payload() const noexcept { return payload_; }

    // The message is left out because it is built only from kind and payload.
    friend bool operator==(const PackageError& a, const PackageError& b) {
        return a.kind_ == b.kind_ && a.payload_ == b.payload_;
    }

private:
    Kind kind_;
    std::string payload_;
};

} // namespace morvex
