/*
 * Runs HttpSession against a local TestStore server. stream hands the final status to a head
 * handler, then the body in pieces to a body handler, and returns the status. fetch keeps the body
 * up to a byte bound and flags the rest with bodyTooLarge. Transport failures arrive as
 * TransportError with a code and an offline flag, cancellation as Cancelled, and handler
 * exceptions as themselves. One session is reused across requests, threads and failures.
 */
#include "MorvexCore/System/Error.h"
#include "MorvexCore/System/Http.h"
#include "MorvexCore/System/TransportError.h"
#include "tests/support/TestStore.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace morvex;
using morvex::test::TestStore;

namespace {

// Position-dependent bytes catch lost, repeated or reordered chunks: i = 1 gives 7 and i = 251
// gives (1757 + 1) & 0xFF = 222. Without the i / 251 term the bytes would repeat every 256, so a
// chunk shifted by 256 bytes would still match.
std::string patternBytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

// Every test request goes through here; the timeout tests cut the 60 s default inactivity timeout
// to 1 s.
HttpRequest get(const std::string& url, std::chrono::seconds timeout = std::chrono::seconds(60)) {
    HttpRequest request;
    request.url = url;
    request.inactivityTimeout = timeout;
    return request;
}

} // namespace

TEST(HttpSession, StreamsTheBodyAfterTheFinalStatus) {
    TestStore store;
    const std::string bytes = patternBytes(3 * 1024 * 1024 + 17);
    const std::string file = store.addFile("a.bin", bytes);
    // The first answer redirects; the status handed over must be the final one.
    TestStore::Reply redirect(302, "see elsewhere", "text/plain");
    redirect.headers = {{"Location", file}};
    store.answer("GET", "/moved", redirect);

    HttpSession session;
    std::vector<int> heads;
    std::string received;
    // The head handler must see 200 from the redirect target, never the 302, and must run once
    // before any body piece; both handlers check this.
    const int status = session.stream(
        get(store.url() + "/moved"),
        [&](int code) {
            EXPECT_TRUE(received.empty());
            heads.push_back(code);
            return true;
        },
        [&](std::span<const std::byte> piece) {
            EXPECT_EQ(heads.size(), 1u);
            received.append(reinterpret_cast<const char*>(piece.data()), piece.size());
            return true;
        });
    EXPECT_EQ(status, 200);
    EXPECT_EQ(heads, std::vector<int>{200});
    EXPECT_TRUE(received == bytes);
    // Two requests reached the store: the redirect and the file it points to.
    EXPECT_EQ(store.requests().size(), 2u);
}

TEST(HttpSession, ReportsTheStatusOfAnAnswerWithoutBody) {
    TestStore store;
    store.answer("GET", "/empty", TestStore::Reply(204, ""));
    HttpSession session;
    int head = 0;
    // A 204 has no body, yet the head handler still runs and stream still returns the status.
    const int status = session.stream(
        get(store.url() + "/empty"), [&](int code) { return head = code, true; },
        [](std::span<const std::byte>) { return true; });
    EXPECT_EQ(status, 204);
    EXPECT_EQ(head, 204);
}

TEST(HttpSession, SendsMethodHeadersAndBody) {
    TestStore store;
    store.answer("POST", "/api/echo", TestStore::Reply(201, "{}"));
    HttpSession session;
    HttpRequest request = get(store.url() + "/api/echo");
    request.method = "POST";
    request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
    request.body = std::string(300 * 1024, 'x'); // large enough that curl would ask to continue
    const HttpResponse response = session.fetch(request, 1024);
    EXPECT_EQ(response.status, 201);
    EXPECT_EQ(response.body, "{}");
    const auto seen = store.requests("/api/echo");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].body, request.body);
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    EXPECT_EQ(seen[0].header("Accept"), "application/json");
    // The 300 KiB body must go out whole and unchanged, without an Expect header.
    EXPECT_EQ(seen[0].header("Expect"), std::nullopt);
}

TEST(HttpSession, ReusesTheConnectionForTheNextRequest) {
    TestStore store;
    store.answer("GET", "/a", TestStore::Reply(200, "one"));
    HttpSession session;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(session.fetch(get(store.url() + "/a"), 100).body, "one");
    const auto seen = store.requests();
    ASSERT_EQ(seen.size(), 3u);
    // The same client port on all three requests shows they shared one connection.
    EXPECT_EQ(seen[0].clientPort, seen[1].clientPort);
    EXPECT_EQ(seen[1].clientPort, seen[2].clientPort);
}

TEST(HttpSession, BoundsTheBodyItKeeps) {
    TestStore store;
    // 64 MiB on the wire; only the bound may ever be held.
    TestStore::Reply huge(200, std::string(1024 * 1024, '['));
    huge.repeat = 64;
    store.answer("GET", "/huge", huge);
    store.answer("GET", "/fits", TestStore::Reply(200, "12345"));
    HttpSession session;

    // Only the first 4096 of the 64 MiB are kept, the status stays 200, and bodyTooLarge marks the
    // cut.
    const HttpResponse cut = session.fetch(get(store.url() + "/huge"), 4096);
    EXPECT_EQ(cut.status, 200);
    EXPECT_TRUE(cut.bodyTooLarge);
    EXPECT_EQ(cut.body, std::string(4096, '['));

    // A body of exactly the bound, 5 bytes, is not too large; this also shows the session still
    // works after the cut transfer.
    const HttpResponse exact = session.fetch(get(store.url() + "/fits"), 5);
    EXPECT_FALSE(exact.bodyTooLarge);
    EXPECT_EQ(exact.body, "12345");
}

TEST(HttpSession, HeadHandlerCanSkipTheBody) {
    TestStore store;
    store.addFile("big", patternBytes(8 * 1024 * 1024));
    HttpSession session;
    bool bodySeen = false;
    // A head handler returning false skips the 8 MiB body: the body handler never runs, yet the
    // status is still returned.
    const int status = session.stream(
        get(store.url() + "/files/big"), [](int) { return false; },
        [&](std::span<const std::byte>) { return bodySeen = true; });
    EXPECT_EQ(status, 200);
    EXPECT_FALSE(bodySeen);
}

TEST(HttpSession, HandlerErrorsReachTheCallerUnchanged) {
    TestStore store;
    store.addFile("f", patternBytes(1024));
    HttpSession session;
    // Exceptions thrown by either handler reach the caller with their own types rather than as a
    // TransportError.
    EXPECT_THROW(session.stream(
                     get(store.url() + "/files/f"),
                     [](int) -> bool { throw std::out_of_range("mine"); },
                     [](std::span<const std::byte>) { return true; }),
                 std::out_of_range);
    EXPECT_THROW(session.stream(
                     get(store.url() + "/files/f"), [](int) { return true; },
                     [](std::span<const std::byte>) -> bool { throw std::length_error("mine"); }),
                 std::length_error);
    // The session stays usable afterwards.
    EXPECT_EQ(session.fetch(get(store.url() + "/files/f"), 4096).body.size(), 1024u);
}

TEST(HttpSession, MapsTransportFailures) {
    TestStore store;
    store.addFile("f", patternBytes(100000));
    // The cut fault on /files/f is what makes the second case lose its connection mid-body.
    store.addFault("/files/f", TestStore::Fault::cut(5000));
    const std::string refused =
        "http://127.0.0.1:" + std::to_string(test::closedLoopbackPort()) + "/x";

    struct Case {
        const char* name;
        std::string url;
        TransportError::Code code;
        bool offline;
    };
    // Network failures are marked offline. A malformed URL and unsupported schemes, file included,
    // are not offline and fail as badURL or unsupportedURL.
    const Case cases[] = {
        {"connection refused", refused, TransportError::Code::cannotConnectToHost, true},
        {"connection lost mid-body", store.url() + "/files/f",
         TransportError::Code::networkConnectionLost, true},
        {"not a URL", "http://", TransportError::Code::badURL, false},
        {"unsupported scheme", "ftp://127.0.0.1/x", TransportError::Code::unsupportedURL, false},
        {"file scheme", "file:///etc/passwd", TransportError::Code::unsupportedURL, false},
    };
    HttpSession session;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            session.fetch(get(c.url), 1 << 20);
            ADD_FAILURE() << "no error";
        } catch (const TransportError& error) {
            EXPECT_EQ(error.code(), c.code) << error.what();
            EXPECT_EQ(error.isOffline(), c.offline);
        }
    }
}

TEST(HttpSession, InactivityTimesOutAStalledAnswer) {
    TestStore store;
    store.addFile("f", patternBytes(100000));
    store.addFault("/files/f", TestStore::Fault::stall(1000));
    HttpSession session;
    try {
        // With a 1 s inactivity timeout the stalled answer ends in timedOut, which also counts as
        // offline.
        session.fetch(get(store.url() + "/files/f", std::chrono::seconds(1)), 1 << 20);
        FAIL() << "no error";
    } catch (const TransportError& error) {
        EXPECT_EQ(error.code(), TransportError::Code::timedOut);
        EXPECT_TRUE(error.isOffline());
    }
}

TEST(HttpSession, SlowSteadyTransferOutlivesTheTimeout) {
    TestStore store;
    const std::string bytes = patternBytes(2400);
    store.addFile("f", bytes);
    // About 3 seconds in all with a 1 second timeout: only silence may end it.
    store.addFault("/files/f", TestStore::Fault::slow(100, std::chrono::milliseconds(125)));
    HttpSession session;
    const HttpResponse response =
        session.fetch(get(store.url() + "/files/f", std::chrono::seconds(1)), 1 << 20);
    EXPECT_EQ(response.status, 200);
    EXPECT_TRUE(response.body == bytes);
}

TEST(HttpSession, StopTokenCancelsAStalledTransfer) {
    TestStore store;
    store.addFile("f", patternBytes(100000));
    store.addFault("/files/f", TestStore::Fault::stall(10));
    HttpSession session;
    std::stop_source stop;
    // The stop comes 300 ms in, while the stalled transfer waits, and must end the fetch with
    // Cancelled.
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop.request_stop();
    });
    // Without the cancellation this would end in a timeout error after 60 seconds.
    EXPECT_THROW(session.fetch(get(store.url() + "/files/f"), 1 << 20, stop.get_token()),
                 Cancelled);
    canceller.join();

    std::stop_source already;
    already.request_stop();
    // A token already stopped before the call also ends in Cancelled.
    EXPECT_THROW(session.fetch(get(store.url() + "/files/f"), 1 << 20, already.get_token()),
                 Cancelled);
}

TEST(HttpSession, ServesSeveralThreadsAtOnce) {
    TestStore store;
    const std::string bytes = patternBytes(300000);
    store.addFile("f", bytes);
    HttpSession session;
    std::atomic<int> good = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 5; ++i)
                if (session.fetch(get(store.url() + "/files/f"), 1 << 20).body == bytes)
                    ++good;
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(good, 40);
}
