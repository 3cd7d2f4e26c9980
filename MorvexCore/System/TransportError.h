#pragma once

#include "MorvexCore/System/Error.h"

#include <string>

namespace morvex {

// A failure of the network transfer itself, as opposed to an HTTP status
// the server chose to answer with. Cancellation is never one of these: a
// cancelled transfer throws morvex::Cancelled.
class TransportError : public Error {
public:
    enum class Code {
        notConnectedToInternet,
        cannotFindHost,
        cannotConnectToHost,
        networkConnectionLost,
        timedOut,
        dnsLookupFailed,
        secureConnectionFailed,
        serverCertificateUntrusted,
        badURL,
        unsupportedURL,
        tooManyRedirects,
        badServerResponse,
        unknown,
    };

    // The message is the code's own sentence, followed by the detail in
    // parentheses when there is one.
    explicit TransportError(Code code, const std::string& detail = {});

    Code code() const noexcept { return code_; }

    // The failures that mean the server cannot be reached at all, as opposed
    // to a server that answered in a way we cannot use.
    bool isOffline() const noexcept;

    friend bool operator==(const TransportError& a, const TransportError& b) {
        return a.code_ == b.code_;
    }

private:
    Code code_;
};

} // namespace morvex
