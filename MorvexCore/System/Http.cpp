/*
 * Runs each request on a libcurl easy handle taken from a small pool and tied to one share object
 * that holds DNS results and TLS sessions for all handles. The callbacks get a Transfer record
 * that carries the caller's handlers, the stop token and any exception a handler threw. After the
 * transfer, stream turns libcurl's result into a status, a Cancelled, a rethrown exception or a
 * TransportError whose code codeFor picks. fetch is stream with a body handler that collects into
 * a bounded string.
 */
#include "MorvexCore/System/Http.h"

#include "MorvexCore/System/Error.h"
#include "MorvexCore/System/TransportError.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <curl/curl.h>
#include <exception>
#include <mutex>

namespace morvex {

namespace {

// Bigger than libcurl's 16 KiB default so that large downloads cost fewer
// callbacks; the memory stays bounded by this per transfer.
constexpr long receiveBufferBytes = 256 * 1024;
// Handles kept for reuse; each one keeps its own idle connections.
constexpr std::size_t maximumIdleHandles = 8;
constexpr long maximumRedirects = 16;

void initializeLibcurl() {
    // call_once runs the global setup only once, even when sessions are created on several threads
    // at the same time.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

TransportError::Code codeFor(CURLcode result, long osErrno) {
    using Code = TransportError::Code;
    switch (result) {
    case CURLE_UNSUPPORTED_PROTOCOL:
        return Code::unsupportedURL;
    case CURLE_URL_MALFORMAT:
        return Code::badURL;
    case CURLE_COULDNT_RESOLVE_PROXY:
        return Code::dnsLookupFailed;
    case CURLE_COULDNT_RESOLVE_HOST:
        return Code::cannotFindHost;
    case CURLE_COULDNT_CONNECT:
        // The OS errno of the failed connect tells a machine with no route out apart from a host
        // that refused or did not answer.
        return osErrno == ENETUNREACH || osErrno == ENETDOWN ? Code::notConnectedToInternet
                                                             : Code::cannotConnectToHost;
    case CURLE_OPERATION_TIMEDOUT:
        return Code::timedOut;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
        return Code::networkConnectionLost;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
        return Code::secureConnectionFailed;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return Code::serverCertificateUntrusted;
    case CURLE_TOO_MANY_REDIRECTS:
        return Code::tooManyRedirects;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
        return Code::badServerResponse;
    default:
        return Code::unknown;
    }
}

struct Transfer {
    CURL* curl = nullptr;
    // These point at handlers owned by stream's caller; the record lives only for one call of
    // stream.
    const HttpSession::HeadHandler* onHead = nullptr;
    const HttpSession::BodyHandler* onBody = nullptr;
    std::stop_token stop;
    bool headDelivered = false;
    // Tells a write error that a handler asked for apart from one that libcurl hit on its own.
    bool stoppedByHandler = false;
    // Exceptions must not pass through libcurl's C frames, so they are kept here and rethrown
    // after curl_easy_perform returns.
    std::exception_ptr failure;

    int responseCode() const {
        long code = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
        return static_cast<int>(code);
    }

    // Returns false when the transfer must end here.
    bool deliverHead() {
        headDelivered = true;
        if ((*onHead)(responseCode()))
            return true;
        // Marking the stop as wanted lets stream report the status instead of a write error.
        stoppedByHandler = true;
        return false;
    }
};

// libcurl discards the bodies of redirects it follows, so the first body
// byte belongs to the final answer and its status is settled by then.
std::size_t receiveBody(char* data, std::size_t size, std::size_t count, void* context) {
    auto& transfer = *static_cast<Transfer*>(context);
    const std::size_t length = size * count;
    try {
        // Returning any count other than length makes libcurl end the transfer with
        // CURLE_WRITE_ERROR, which stream then checks against stoppedByHandler.
        if (!transfer.headDelivered && !transfer.deliverHead())
            return 0;
        if (!(*transfer.onBody)({reinterpret_cast<const std::byte*>(data), length})) {
            transfer.stoppedByHandler = true;
            return 0;
        }
        return length;
    } catch (...) {
        // Anything a handler throws is kept for stream to rethrow, and returning 0 stops libcurl
        // at once.
        transfer.failure = std::current_exception();
        return 0;
    }
}

// Called about once a second even when nothing moves, which bounds how long
// a cancellation takes to end a stalled transfer.
int checkCancellation(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // A nonzero result makes libcurl abort with CURLE_ABORTED_BY_CALLBACK, which stream turns into
    // Cancelled.
    return static_cast<Transfer*>(context)->stop.stop_requested() ? 1 : 0;
}

struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }
    void add(const std::string& line) {
        curl_slist* grown = curl_slist_append(list, line.c_str());
        if (!grown)
            throw std::bad_alloc();
        list = grown;
    }
};

} // namespace

struct HttpSession::Handles {
    CURLSH* share = nullptr;
    // One mutex for each kind of shared data, indexed by the curl_lock_data value that libcurl
    // passes to lock and unlock.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> shareLocks;
    std::mutex mutex;
    std::vector<CURL*> idle;

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* context) {
        static_cast<Handles*>(context)->shareLocks[data].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* context) {
        static_cast<Handles*>(context)->shareLocks[data].unlock();
    }

    // Prefers an idle handle, which still has its connections open, and makes a new one only when
    // the pool is empty; curl_easy_init runs outside the pool's lock.
    CURL* take() {
        {
            std::lock_guard lock(mutex);
            if (!idle.empty()) {
                CURL* handle = idle.back();
                idle.pop_back();
                // Keeps the handle's open connections, forgets its options.
                curl_easy_reset(handle);
                return handle;
            }
        }
        CURL* handle = curl_easy_init();
        if (!handle)
            throw std::bad_alloc();
        return handle;
    }

    void giveBack(CURL* handle) {
        {
            std::lock_guard lock(mutex);
            if (idle.size() < maximumIdleHandles) {
                idle.push_back(handle);
                return;
            }
        }
        curl_easy_cleanup(handle);
    }
};

HttpSession::HttpSession() : handles_(std::make_unique<Handles>()) {
    initializeLibcurl();
    handles_->share = curl_share_init();
    if (!handles_->share)
        throw std::bad_alloc();
    // The lock callbacks reach handles_ through USERDATA; only DNS and TLS session data are shared
    // between handles.
    curl_share_setopt(handles_->share, CURLSHOPT_LOCKFUNC, &Handles::lock);
    curl_share_setopt(handles_->share, CURLSHOPT_UNLOCKFUNC, &Handles::unlock);
    curl_share_setopt(handles_->share, CURLSHOPT_USERDATA, handles_.get());
    curl_share_setopt(handles_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(handles_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

HttpSession::~HttpSession() {
    for (CURL* handle : handles_->idle)
        curl_easy_cleanup(handle);
    curl_share_cleanup(handles_->share);
}

HttpSession& HttpSession::shared() {
    // A function-local static, built on first use in a thread-safe way and destroyed at process
    // exit.
    static HttpSession session;
    return session;
}

int HttpSession::stream(const HttpRequest& request, const HeadHandler& onHead,
                        const BodyHandler& onBody, std::stop_token stop) {
    if (stop.stop_requested())
        throw Cancelled();

    CURL* curl = handles_->take();
    // Returns the handle to the pool on every way out of stream, throws included.
    struct GiveBack {
        Handles& handles;
        CURL* curl;
        ~GiveBack() { handles.giveBack(curl); }
    } giveBack{*handles_, curl};

    Transfer transfer;
    transfer.curl = curl;
    transfer.onHead = &onHead;
    transfer.onBody = &onBody;
    transfer.stop = stop;

    HeaderList headers;
    // "Name;" is libcurl's syntax for sending a header with an empty value, while "Name:" alone
    // would remove that header instead.
    for (const auto& [name, value] : request.headers)
        headers.add(value.empty() ? name + ";" : name + ": " + value);
    // No "Expect: 100-continue" round trip before a request body.
    headers.add("Expect:");

    // libcurl fills this with a detailed message for a failure, so it must outlive
    // curl_easy_perform; it does, because it lives on this call's stack frame.
    std::array<char, CURL_ERROR_SIZE> errorText{};
    // A timeout under one second is raised to one, since libcurl takes whole seconds and 0 would
    // turn the connect timeout off; for example, 0s gives 1.
    const long timeoutSeconds =
        std::max<long>(1, static_cast<long>(request.inactivityTimeout.count()));

    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_SHARE, handles_->share);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Limits both the first URL and every redirect target to http and https; any other scheme
    // fails as unsupportedURL.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, maximumRedirects);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, timeoutSeconds);
    // Below one byte a second for the whole timeout: nothing is moving.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, timeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, receiveBufferBytes);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText.data());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &receiveBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &checkCancellation);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    // Progress callbacks are off by default, and without this checkCancellation would never run.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    if (request.method == "GET") {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else {
        // Every method other than GET sends the body as POST data, with CUSTOMREQUEST swapping in
        // the method's name, for example PUT.
        if (request.method != "POST")
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body.size()));
        // libcurl reads POSTFIELDS in place without copying, so request.body must stay alive and
        // unchanged until perform returns.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    }

    const CURLcode result = curl_easy_perform(curl);

    // A handler's exception takes precedence over the CURLcode, which in that case is only the
    // write error that its 0 caused.
    if (transfer.failure)
        std::rethrow_exception(transfer.failure);
    if (result == CURLE_OK) {
        // An answer with no body never reached receiveBody, so the head handler still gets its one
        // call here; its answer no longer matters.
        if (!transfer.headDelivered)
            transfer.deliverHead();
        return transfer.responseCode();
    }
    if (result == CURLE_WRITE_ERROR && transfer.stoppedByHandler)
        return transfer.responseCode();
    // A stop that arrives while some other error ends the transfer is still reported as Cancelled.
    if (result == CURLE_ABORTED_BY_CALLBACK || stop.stop_requested())
        throw Cancelled();

    long osErrno = 0;
    curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &osErrno);
    throw TransportError(codeFor(result, osErrno),
                         errorText[0] != '\0' ? errorText.data() : curl_easy_strerror(result));
}

HttpResponse HttpSession::fetch(const HttpRequest& request, std::size_t maxBodyBytes,
                                std::stop_token stop) {
    HttpResponse response;
    response.status = stream(
        request, [](int) { return true; },
        [&](std::span<const std::byte> bytes) {
            // taken is at most room, so the body never grows past maxBodyBytes; for example, a
            // bound of 10 with 8 bytes held and a 5-byte piece keeps 2 bytes, sets bodyTooLarge
            // and stops the transfer.
            const std::size_t room = maxBodyBytes - response.body.size();
            const std::size_t taken = std::min(room, bytes.size());
            response.body.append(reinterpret_cast<const char*>(bytes.data()), taken);
            if (taken < bytes.size()) {
                response.bodyTooLarge = true;
                return false;
            }
            return true;
        },
        stop);
    return response;
}

} // namespace morvex
