#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace morvex {

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    // Sent in this order; an empty value sends the header with no value.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The transfer fails with TransportError timedOut when no byte moves for
    // this long, or when connecting takes this long. A transfer that keeps
    // moving is never cut off, however long it takes. libcurl judges silence
    // by its speed over the last few seconds, so the failure comes up to about
    // five seconds after the timeout.
    std::chrono::seconds inactivityTimeout{60};
};

struct HttpResponse {
    int status = 0;
    std::string body;
    // The body went past the bound the caller gave; `body` holds only its start.
    bool bodyTooLarge = false;
};

// The process's HTTP client on libcurl. Connections stay open between
// requests and are reused; redirects are followed; only http and https are
// spoken. Safe to use from several threads at once.
//
// Failures of the transfer are thrown as TransportError, a triggered stop
// token as morvex::Cancelled, and whatever a handler throws is rethrown
// unchanged once the transfer has been torn down.
class HttpSession {
public:
    // Called once with the final status (after redirects) before the first
    // body byte; returning false ends the transfer without reading the body.
    using HeadHandler = std::function<bool(int status)>;
    // Called with each piece of the body in order; false ends the transfer.
    using BodyHandler = std::function<bool(std::span<const std::byte> bytes)>;

    HttpSession();
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    // The session shared by the whole process.
    static HttpSession& shared();

    // Streams the answer through the handlers; returns the final status.
    int stream(const HttpRequest& request, const HeadHandler& onHead, const BodyHandler& onBody,
               std::stop_token stop = {});

    // Reads the whole answer, keeping at most maxBodyBytes of the body: a
    // longer body ends the transfer there and sets bodyTooLarge.
    HttpResponse fetch(const HttpRequest& request, std::size_t maxBodyBytes,
                       std::stop_token stop = {});

private:
    struct Handles;
    std::unique_ptr<Handles> handles_;
};

} // namespace morvex
