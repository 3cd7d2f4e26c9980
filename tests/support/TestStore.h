#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvex::test {

// A Store server for tests on 127.0.0.1 and a free port. It answers the
// Store API from JSON the test gives it, serves package files (with Range),
// records every request, and can be told to misbehave for a path.
//
// Paths are server paths: the API lives below apiURL() ("/api/v1/featured"),
// files below "/files/". Anything not set up answers 404 with an error object.
class TestStore {
public:
    struct Request {
        std::string method;
        std::string path;  // without the query, not decoded
        std::string query; // the raw query, empty when there is none
        std::vector<std::pair<std::string, std::string>> queryItems; // decoded, in order sent
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        int clientPort = 0; // tells connections apart

        // The first header of that name (case-insensitive).
        std::optional<std::string> header(std::string_view name) const;
    };

    struct Reply {
        Reply(int status = 200, std::string body = {}, std::string contentType = "application/json")
            : status(status), body(std::move(body)), contentType(std::move(contentType)) {}

        int status = 200;
        std::string body;
        std::string contentType = "application/json";
        std::vector<std::pair<std::string, std::string>> headers;
        // The body is sent this many times back to back (for huge answers).
        std::uint64_t repeat = 1;
    };

    using Handler = std::function<Reply(const Request&)>;

    // A misbehaviour for the next request(s) to a path.
    struct Fault {
        enum class Kind { fail, stall, cut, shortBody, slow, ignoreRange };
        Kind kind = Kind::fail;
        int status = 500;
        std::string body;
        std::uint64_t after = 0;
        std::size_t pieceBytes = 0;
        std::chrono::milliseconds interval{0};

        // Answers this status and body instead.
        static Fault fail(int status, std::string body = {});
        // Sends the head and `after` body bytes, then nothing until the store goes away.
        static Fault stall(std::uint64_t after = 0);
        // Declares the whole length, sends `after` bytes and drops the connection.
        static Fault cut(std::uint64_t after);
        // A well-formed answer that holds only the first `after` bytes.
        static Fault shortBody(std::uint64_t after);
        // Sends the body in pieces with a pause before each.
        static Fault slow(std::size_t pieceBytes, std::chrono::milliseconds interval);
        // Answers a Range request with 200 and the whole file.
        static Fault ignoreRange();
    };

    TestStore();
    ~TestStore();
    TestStore(const TestStore&) = delete;
    TestStore& operator=(const TestStore&) = delete;

    std::string url() const;    // "http://127.0.0.1:<port>"
    std::string apiURL() const; // url() + "/api"
    // The URL with 127.0.0.1 named "localhost": the Store client takes plain
    // http only from that name.
    static std::string onLocalhost(std::string url);

    void answer(const std::string& method, const std::string& path, Reply reply);
    void answer(const std::string& method, const std::string& path, Handler handler);

    // Serves the bytes at "/files/<name>" and returns the full URL.
    std::string addFile(const std::string& name, std::string bytes);
    // Serves a file from disk, read as it is sent.
    std::string addFileFrom(const std::string& name, const std::filesystem::path& source);

    // Applies the fault to the next `times` requests for the path, after
    // faults queued earlier for it.
    void addFault(const std::string& path, Fault fault, int times = 1);

    std::vector<Request> requests() const;
    std::vector<Request> requests(const std::string& path) const;
    void clearRequests();

    // The text of a file below tests/fixtures.
    static std::string fixture(const std::string& relativePath);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// A port on 127.0.0.1 that nothing listens on, for refused connections.
int closedLoopbackPort();

} // namespace morvex::test
