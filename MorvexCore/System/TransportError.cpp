/*
 * Builds each TransportError's message from a fixed sentence for its code plus an optional detail,
 * and sorts the codes into those where the server cannot be reached and the rest.
 */
#include "MorvexCore/System/TransportError.h"

namespace morvex {

namespace {

const char* sentence(TransportError::Code code) {
    using Code = TransportError::Code;
    // Code::unknown, and any value outside the listed enumerators, leaves the switch and gets the
    // general sentence.
    switch (code) {
    case Code::notConnectedToInternet:
        return "The network is not reachable";
    case Code::cannotFindHost:
        return "The server's host name cannot be found";
    case Code::cannotConnectToHost:
        return "The server cannot be connected to";
    case Code::networkConnectionLost:
        return "The network connection was lost";
    case Code::timedOut:
        return "The request timed out";
    case Code::dnsLookupFailed:
        return "The host name lookup failed";
    case Code::secureConnectionFailed:
        return "A secure connection to the server failed";
    case Code::serverCertificateUntrusted:
        return "The server's certificate is not trusted";
    case Code::badURL:
        return "The address is not a valid URL";
    case Code::unsupportedURL:
        return "The address uses an unsupported scheme";
    case Code::tooManyRedirects:
        return "The server redirected too many times";
    case Code::badServerResponse:
        return "The server sent an answer that is not valid HTTP";
    case Code::unknown:
        break;
    }
    return "The network transfer failed";
}

// Code timedOut with detail "30 s" gives "The request timed out (30 s)"; an empty detail adds
// nothing.
std::string messageFor(TransportError::Code code, const std::string& detail) {
    std::string message = sentence(code);
    if (!detail.empty())
        message += " (" + detail + ")";
    return message;
}

} // namespace

TransportError::TransportError(Code code, const std::string& detail)
    : Error(messageFor(code, detail)), code_(code) {}

// The secure connection, certificate, URL, redirect, bad response and unknown codes all return
// false.
bool TransportError::isOffline() const noexcept {
    switch (code_) {
    case Code::notConnectedToInternet:
    case Code::cannotFindHost:
    case Code::cannotConnectToHost:
    case Code::networkConnectionLost:
    case Code::timedOut:
    case Code::dnsLookupFailed:
        return true;
    default:
        return false;
    }
}

} // namespace morvex
