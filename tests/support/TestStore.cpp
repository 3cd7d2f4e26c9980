#include "tests/support/TestStore.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <fstream>
#include <httplib.h>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace morvex::test {

namespace {

// Size of each piece a body is sent in, unless a slow fault sets its own.
constexpr std::size_t pieceBytes = 256 * 1024;
// A stalled answer gives up at the latest after this, should nobody end it.
constexpr auto longestStall = std::chrono::seconds(120);

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    // The four-iterator form of std::equal also compares lengths, so "Range" never matches
    // "Ranges".
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

std::string percentDecode(std::string_view text) {
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Needs two hex digits after '%', so "%41" becomes "A" while "%4" or "%zz" stay as
        // written; '+' is not turned into a space.
        if (text[i] == '%' && i + 2 < text.size() &&
            std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            decoded +=
                static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

std::vector<std::pair<std::string, std::string>> splitQuery(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> items;
    while (!query.empty()) {
        // find returns npos on the last item, and min turns that into the item's end. Example:
        // "a=1&b" gives (a,1) and then (b,""). Order and duplicates are kept.
        const std::size_t end = std::min(query.find('&'), query.size());
        const std::string_view item = query.substr(0, end);
        const std::size_t equals = item.find('=');
        if (equals == std::string_view::npos)
            items.emplace_back(percentDecode(item), "");
        else
            items.emplace_back(percentDecode(item.substr(0, equals)),
                               percentDecode(item.substr(equals + 1)));
        query.remove_prefix(std::min(end + 1, query.size()));
    }
    return items;
}

// Bytes to send, read piece by piece so that large files never sit in memory.
struct Source {
    std::shared_ptr<const std::string> bytes;
    std::uint64_t repeat = 1;
    std::filesystem::path file;
    std::uint64_t size = 0;

    // In-memory bytes wrap around by the offset modulo their size, so a body repeated many times
    // is never built in memory. Example: bytes "abc", offset 4, count 4 gives "bcab". This path
    // needs non-empty bytes, and callers give empty bodies a length of 0, so it is never reached
    // with them. Files use pread at the offset, so no file position is shared, and an error or end
    // of file returns 0.
    std::size_t read(int fd, std::uint64_t offset, char* out, std::size_t count) const {
        if (bytes) {
            std::size_t done = 0;
            while (done < count) {
                const std::size_t at = static_cast<std::size_t>((offset + done) % bytes->size());
                const std::size_t n = std::min(count - done, bytes->size() - at);
                std::copy_n(bytes->data() + at, n, out + done);
                done += n;
            }
            return done;
        }
        const ssize_t n = ::pread(fd, out, count, static_cast<off_t>(offset));
        return n > 0 ? static_cast<std::size_t>(n) : 0;
    }
};

// The range of a "bytes=N-" or "bytes=N-M" header; nothing for other forms.
std::optional<std::pair<std::uint64_t, std::optional<std::uint64_t>>>
parseRange(const std::string& header) {
    // Example: "bytes=100-" gives (100, none) and "bytes=100-199" gives (100, 199). Suffix ranges
    // such as "bytes=-500", multiple ranges and numbers stoull rejects all give nothing.
    if (header.rfind("bytes=", 0) != 0)
        return std::nullopt;
    const std::string range = header.substr(6);
    const std::size_t dash = range.find('-');
    if (dash == std::string::npos || dash == 0 || range.find(',') != std::string::npos)
        return std::nullopt;
    try {
        const std::uint64_t first = std::stoull(range.substr(0, dash));
        if (dash + 1 == range.size())
            return std::pair{first, std::optional<std::uint64_t>()};
        return std::pair{first, std::optional<std::uint64_t>(std::stoull(range.substr(dash + 1)))};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

std::optional<std::string> TestStore::Request::header(std::string_view name) const {
    // Names compare without regard to case, and the first match wins.
    for (const auto& [key, value] : headers)
        if (equalIgnoringCase(key, name))
            return value;
    return std::nullopt;
}

TestStore::Fault TestStore::Fault::fail(int status, std::string body) {
    Fault fault;
    fault.kind = Kind::fail;
    fault.status = status;
    fault.body = std::move(body);
    return fault;
}

TestStore::Fault TestStore::Fault::stall(std::uint64_t after) {
    Fault fault;
    fault.kind = Kind::stall;
    fault.after = after;
    return fault;
}

TestStore::Fault TestStore::Fault::cut(std::uint64_t after) {
    Fault fault;
    fault.kind = Kind::cut;
    fault.after = after;
    return fault;
}

TestStore::Fault TestStore::Fault::shortBody(std::uint64_t after) {
    Fault fault;
    fault.kind = Kind::shortBody;
    fault.after = after;
    return fault;
}

TestStore::Fault TestStore::Fault::slow(std::size_t pieceBytes,
                                        std::chrono::milliseconds interval) {
    Fault fault;
    fault.kind = Kind::slow;
    // At least 1 byte per piece, so the buffer is never empty and each piece moves the body
    // forward.
    fault.pieceBytes = std::max<std::size_t>(1, pieceBytes);
    fault.interval = interval;
    return fault;
}

TestStore::Fault TestStore::Fault::ignoreRange() {
    Fault fault;
    fault.kind = Kind::ignoreRange;
    return fault;
}

struct TestStore::State {
    httplib::Server server;
    std::thread thread;
    int port = 0;

    mutable std::mutex mutex;
    std::condition_variable stopped;
    bool stopping = false;
    std::vector<Request> requests;
    std::map<std::pair<std::string, std::string>, Handler> answers;
    std::map<std::string, Source> files;
    std::map<std::string, std::deque<Fault>> faults;

    // Waits up to `duration`; false when the store is going away.
    bool wait(std::chrono::milliseconds duration) {
        std::unique_lock lock(mutex);
        // True when the whole duration passes. It is false as soon as the destructor sets
        // stopping, so waits end at once when the store goes away.
        return !stopped.wait_for(lock, duration, [&] { return stopping; });
    }

    std::optional<Fault> takeFault(const std::string& path) {
        std::lock_guard lock(mutex);
        auto found = faults.find(path);
        if (found == faults.end() || found->second.empty())
            return std::nullopt;
        // Faults for one path are used in the order they were added, one per request, whatever
        // that request is then answered with.
        Fault fault = std::move(found->second.front());
        found->second.pop_front();
        return fault;
    }

    void handle(const httplib::Request& raw, httplib::Response& response) {
        Request request;
        request.method = raw.method;
        const std::size_t question = raw.target.find('?');
        request.path = raw.target.substr(0, question);
        if (question != std::string::npos)
            request.query = raw.target.substr(question + 1);
        request.queryItems = splitQuery(request.query);
        for (const auto& [name, value] : raw.headers)
            request.headers.emplace_back(name, value);
        request.body = raw.body;
        request.clientPort = raw.remote_port;

        Handler handler;
        std::optional<Source> file;
        {
            std::lock_guard lock(mutex);
            // Requests are recorded before anything else, so even failed or faulted ones show up
            // in requests().
            requests.push_back(request);
            // A registered answer for the method and path comes before a stored file, and files
            // are served only to GET. The handler is copied out so it runs after the lock is
            // released.
            if (auto found = answers.find({request.method, request.path}); found != answers.end())
                handler = found->second;
            else if (auto stored = files.find(request.path);
                     stored != files.end() && request.method == "GET")
                file = stored->second;
        }
        const std::optional<Fault> fault = takeFault(request.path);

        // A fail fault answers in place of the handler or file, so the handler is not called for
        // that request.
        if (fault && fault->kind == Fault::Kind::fail) {
            response.status = fault->status;
            response.set_content(fault->body, "application/json");
            return;
        }

        Source source;
        std::uint64_t start = 0;
        std::uint64_t length = 0;
        std::string contentType = "application/octet-stream";
        if (handler) {
            Reply reply = handler(request);
            response.status = reply.status;
            contentType = reply.contentType;
            for (const auto& [name, value] : reply.headers)
                response.set_header(name, value);
            source.bytes = std::make_shared<const std::string>(std::move(reply.body));
            // An empty body gets repeat 0, so its size and length are 0. Example: a 1 MiB body
            // with repeat 4 declares 4 MiB.
            source.repeat = source.bytes->empty() ? 0 : reply.repeat;
            source.size = source.bytes->size() * source.repeat;
            length = source.size;
        } else if (file) {
            source = *file;
            response.status = 200;
            length = source.size;
            const auto range = request.header("Range");
            // An ignoreRange fault leaves the status at 200 with the whole file even when a Range
            // header is present. A header parseRange rejects also gets the whole file.
            if (range && !(fault && fault->kind == Fault::Kind::ignoreRange)) {
                if (const auto parsed = parseRange(*range)) {
                    if (parsed->first >= source.size) {
                        response.status = 416;
                        response.set_header("Content-Range",
                                            "bytes */" + std::to_string(source.size));
                        return;
                    }
                    // The end is clamped to the last byte. Example: a 1000-byte file with
                    // "bytes=900-2000" gives last 999, length 100 and "bytes 900-999/1000".
                    const std::uint64_t last =
                        std::min(parsed->second.value_or(source.size - 1), source.size - 1);
                    start = parsed->first;
                    length = last + 1 - start;
                    response.status = 206;
                    response.set_header("Content-Range", "bytes " + std::to_string(start) + "-" +
                                                             std::to_string(last) + "/" +
                                                             std::to_string(source.size));
                }
            }
        } else {
            response.status = 404;
            response.set_content(
                R"({"error":{"code":"not_found","message":"Nothing is served here"}})",
                "application/json");
            return;
        }

        std::uint64_t sendLimit = length;
        // cut and stall send only `after` bytes while the declared length stays whole, so the
        // client sees the connection end early. shortBody lowers the declared length too, giving a
        // complete but shorter body. Example: length 1000 with cut(100) declares 1000 and sends
        // 100, while shortBody(100) declares 100 and sends 100.
        if (fault && (fault->kind == Fault::Kind::cut || fault->kind == Fault::Kind::stall))
            sendLimit = std::min(fault->after, length);
        if (fault && fault->kind == Fault::Kind::shortBody)
            length = sendLimit = std::min(fault->after, length);
        // Bodies of length 0 go out as empty content and never reach the provider below, whose
        // in-memory reads need a non-empty source.
        if (length == 0) {
            response.set_content("", contentType);
            return;
        }

        const bool stall = fault && fault->kind == Fault::Kind::stall;
        const std::size_t piece =
            fault && fault->kind == Fault::Kind::slow ? fault->pieceBytes : pieceBytes;
        const auto interval = fault && fault->kind == Fault::Kind::slow
                                  ? fault->interval
                                  : std::chrono::milliseconds(0);
        // The descriptor is shared by the provider and the release callback, so the file opened
        // for this request is closed once, after the transfer ends.
        auto descriptor = std::make_shared<int>(-1);
        if (!source.bytes) {
            *descriptor = ::open(source.file.c_str(), O_RDONLY | O_CLOEXEC);
            if (*descriptor < 0)
                throw std::runtime_error("cannot open " + source.file.string());
        }
        auto buffer = std::make_shared<std::vector<char>>(piece);
        response.set_content_provider(
            static_cast<std::size_t>(length), contentType,
            [this, source, start, sendLimit, stall, interval, descriptor,
             buffer](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                if (offset >= sendLimit) {
                    if (stall)
                        wait(std::chrono::duration_cast<std::chrono::milliseconds>(longestStall));
                    return false; // drops the connection before the declared end
                }
                // A slow fault waits before each piece and gives up when the store is stopping.
                if (interval.count() > 0 && !wait(interval))
                    return false;
                const std::size_t count = static_cast<std::size_t>(
                    std::min<std::uint64_t>(buffer->size(), sendLimit - offset));
                const std::size_t n =
                    source.read(*descriptor, start + offset, buffer->data(), count);
                // A read of 0 bytes, from a pread error or the end of the file, ends the transfer.
                return n > 0 && sink.write(buffer->data(), n);
            },
            [descriptor](bool) {
                if (*descriptor >= 0)
                    ::close(*descriptor);
            });
    }
};

TestStore::TestStore() : state_(std::make_unique<State>()) {
    State& state = *state_;
    // Each connection, a stalled one included, holds a worker, so 32 workers let many connections
    // stay open at once.
    state.server.new_task_queue = [] { return new httplib::ThreadPool(32); };
    // An idle kept-alive connection is noticed to be over only when its wait
    // ends, and stopping waits for every connection: keep that wait short so
    // a store goes away at once, while back-to-back requests still share one.
    state.server.set_keep_alive_timeout(1);
    // Range handling is ours, so that the store can also answer it wrongly.
    state.server.set_pre_routing_handler([](const httplib::Request& request, httplib::Response&) {
        // Clearing the parsed ranges keeps httplib from slicing the body itself. Unhandled lets
        // routing continue to the handler.
        const_cast<httplib::Request&>(request).ranges.clear();
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // Captures the State by reference; it lives behind state_, so its address stays fixed while
    // the server runs.
    auto handler = [&state](const httplib::Request& request, httplib::Response& response) {
        state.handle(request, response);
    };
    state.server.Get(".*", handler);
    state.server.Post(".*", handler);
    state.server.Put(".*", handler);
    state.server.Delete(".*", handler);
    // Binding to any port on loopback lets the system choose a free port. A value of 0 or less
    // means binding failed.
    state.port = state.server.bind_to_any_port("127.0.0.1");
    if (state.port <= 0)
        throw std::runtime_error("the test Store cannot listen on 127.0.0.1");
    state.thread = std::thread([&state] { state.server.listen_after_bind(); });
    // stop() only works once the server runs.
    while (!state.server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TestStore::~TestStore() {
    {
        std::lock_guard lock(state_->mutex);
        // stopping is set under the mutex and then announced, so each wait in a stall or slow
        // answer returns false before server.stop() waits for the connections to end.
        state_->stopping = true;
    }
    state_->stopped.notify_all();
    state_->server.stop();
    state_->thread.join();
}

std::string TestStore::url() const {
    return "http://127.0.0.1:" + std::to_string(state_->port);
}

std::string TestStore::apiURL() const {
    return url() + "/api";
}

std::string TestStore::onLocalhost(std::string url) {
    if (const auto at = url.find("127.0.0.1"); at != std::string::npos)
        url.replace(at, 9, "localhost");
    return url;
}

void TestStore::answer(const std::string& method, const std::string& path, Reply reply) {
    // Each request gets a copy of the same fixed reply.
    answer(method, path, [reply = std::move(reply)](const Request&) { return reply; });
}

void TestStore::answer(const std::string& method, const std::string& path, Handler handler) {
    std::lock_guard lock(state_->mutex);
    // A later answer for the same method and path replaces the earlier one.
    state_->answers[{method, path}] = std::move(handler);
}

std::string TestStore::addFile(const std::string& name, std::string bytes) {
    Source source;
    source.size = bytes.size();
    source.bytes = std::make_shared<const std::string>(std::move(bytes));
    // An empty file gets repeat 0, which keeps its length at 0. Adding the same name again
    // replaces the earlier file.
    source.repeat = source.size == 0 ? 0 : 1;
    std::lock_guard lock(state_->mutex);
    state_->files["/files/" + name] = std::move(source);
    return url() + "/files/" + name;
}

std::string TestStore::addFileFrom(const std::string& name, const std::filesystem::path& source) {
    Source file;
    file.file = source;
    // The size is taken now, but the file is read only when a request comes, so a file changed
    // after this keeps the old declared length. A missing file makes file_size throw.
    file.size = std::filesystem::file_size(source);
    std::lock_guard lock(state_->mutex);
    state_->files["/files/" + name] = std::move(file);
    return url() + "/files/" + name;
}

void TestStore::addFault(const std::string& path, Fault fault, int times) {
    std::lock_guard lock(state_->mutex);
    // Appends `times` copies behind any faults already queued for the path. A value of 0 or less
    // adds none. The path is matched without its query.
    for (int i = 0; i < times; ++i)
        state_->faults[path].push_back(fault);
}

std::vector<TestStore::Request> TestStore::requests() const {
    std::lock_guard lock(state_->mutex);
    // Returns a copy taken under the lock, so it stays stable while requests keep arriving.
    return state_->requests;
}

std::vector<TestStore::Request> TestStore::requests(const std::string& path) const {
    std::vector<Request> matching;
    // Filters a fresh snapshot by exact path, query excluded.
    for (Request& request : requests())
        if (request.path == path)
            matching.push_back(std::move(request));
    return matching;
}

void TestStore::clearRequests() {
    std::lock_guard lock(state_->mutex);
    state_->requests.clear();
}

std::string TestStore::fixture(const std::string& relativePath) {
#ifdef MORVEX_FIXTURES_DIR
    // Reads the file as raw bytes from the fixtures folder given at build time. A build without
    // that folder throws for every fixture.
    std::ifstream stream(std::filesystem::path(MORVEX_FIXTURES_DIR) / relativePath,
                         std::ios::binary);
    if (!stream)
        throw std::runtime_error("no fixture " + relativePath);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
#else
    throw std::runtime_error("no fixtures in this build: " + relativePath);
#endif
}

int closedLoopbackPort() {
    // Binds to port 0 on loopback so the system picks a port, reads the chosen number back, and
    // closes the socket, leaving nothing listening on that port.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

} // namespace morvex::test
