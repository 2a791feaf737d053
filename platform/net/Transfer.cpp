/*
 * Carries one HTTP or HTTPS exchange through libcurl's multi interface, letting the caller pull
 * the answer step by step. Transfer::State owns the request, the easy handle and a multi handle
 * (lent by the scope's connection pool or its own), and libcurl's callbacks fill it with the
 * header block, the body buffer and activity times. Calls go in order: Send configures and starts
 * the exchange and drives it until a connection is ready, ReceiveResponse drives it until the
 * final headers, and Available, Read or TakeRest then pull body bytes. Every wait runs through
 * DriveUntil, which watches stop requests, the scope's deadline and stalls. The destructor hands
 * cookies back to the jar, tells the pool lease where its connections lead, and records a
 * TransferReport in the thread's scope. Free predicates at the end check host names, header names
 * and values, and proxy addresses, and escape high bytes.
 */
#include "platform/net/Transfer.h"

#include <algorithm>
#include <array>
#include <cstring>

#include <curl/curl.h>

#include "platform/net/ConnectionPool.h"
#include "platform/net/CurlLibrary.h"
#include "platform/net/TransferPhase.h"
#include "platform/net/TransferPolicy.h"
#include "text/core/AsciiCase.h"

namespace net {
namespace {

using Clock = std::chrono::steady_clock;

// The longest single wait in the drive loop, so stall time-outs and stop requests are seen soon.
constexpr std::chrono::milliseconds kPollSlice{100};
// Passed as CURLOPT_MAXREDIRS; a longer chain ends in CURLE_TOO_MANY_REDIRECTS, reported as
// TooManyRedirects.
constexpr long kMaxRedirects = 10;
// 256 MiB (268435456 bytes). TakeRest pre-reserves for an announced length only up to this size.
constexpr std::uint64_t kLargestReservation = std::uint64_t{256} << 20;
// The system's hashed certificate folder, kept in use beside an extra CA file.
constexpr const char* kSystemCaFolder = "/etc/ssl/certs";

// Codes that alone prove a certificate problem. The destructor adds the case of a failed verify
// result under a plain connect error.
bool IsCertificateFailure(CURLcode code) {
    return code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_ISSUER_ERROR ||
           code == CURLE_SSL_CACERT_BADFILE;
}

// What a failed transfer's code says went wrong, for a person.
TransportFailure FailureOf(CURLcode code, bool certificateFailed) {
    // The flag outranks the code, so a connect error judged to be a refused certificate is
    // reported as CertificateRefused.
    if (certificateFailed) return TransportFailure::CertificateRefused;
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return TransportFailure::NameNotResolved;
        case CURLE_COULDNT_CONNECT:
            return TransportFailure::NotConnected;
        case CURLE_OPERATION_TIMEDOUT:
            return TransportFailure::TimedOut;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_USE_SSL_FAILED:
            return TransportFailure::TlsFailed;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
            return TransportFailure::CertificateRefused;
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_HTTP3:
            return TransportFailure::ConnectionLost;
        case CURLE_GOT_NOTHING:
            return TransportFailure::NothingReceived;
        case CURLE_PARTIAL_FILE:
            return TransportFailure::BodyCut;
        case CURLE_TOO_MANY_REDIRECTS:
            return TransportFailure::TooManyRedirects;
        // Configure refuses any starting URL that is not http or https. A protocol refusal
        // therefore comes from a Location the redirect protocol list does not allow.
        case CURLE_UNSUPPORTED_PROTOCOL:
            return TransportFailure::RedirectRefused;
        case CURLE_FILESIZE_EXCEEDED:
            return TransportFailure::BodyTooLarge;
        case CURLE_BAD_CONTENT_ENCODING:
            return TransportFailure::BadContentEncoding;
        case CURLE_OUT_OF_MEMORY:
            return TransportFailure::OutOfMemory;
        default:
            return TransportFailure::Other;
    }
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;
using MultiPtr = std::unique_ptr<CURLM, MultiDeleter>;
using ListPtr = std::unique_ptr<curl_slist, ListDeleter>;

std::string_view HeaderNameOf(std::string_view line) {
    const auto colon = line.find(':');
    return colon == std::string_view::npos ? line : line.substr(0, colon);
}

// On a null return, the old list stays owned and the line is dropped. release comes first because
// curl returns the same head pointer for a non-empty list, and reset alone would free the list it
// still uses.
void Append(ListPtr& list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown) {
        list.release();
        list.reset(grown);
    }
}

}  // namespace

// Member order matters for destruction, which runs in reverse order: errorText outlives the easy
// handle that writes into it, and the easy handle is cleaned up before the multi handles it may
// sit in.
struct Transfer::State {
    TransferRequest request;
    // libcurl's own account of a failure; before the handles, so it outlives the easy handle
    // that points to it.
    char errorText[CURL_ERROR_SIZE] = {};
    // The thread's scope when the transfer was made: its bounds apply, its report is written.
    TransferScope* scope = TransferScope::Current();
    // time_point::max() means no deadline. Send sets it from the scope's deadline, counted from
    // the start of sending.
    Clock::time_point deadline = Clock::time_point::max();
    // The scope's pool, if any, held for as long as the handles below use it.
    std::shared_ptr<const ConnectionPool> pool;
    // The multi handle: lent by the pool with its open connections, or the transfer's own.
    ConnectionPool::Lease lease;
    // Set only when no pool lends a multi handle; `multi` points at whichever handle is in use.
    MultiPtr ownMulti;
    CURLM* multi = nullptr;
    EasyPtr easy;  // after the multi handles, so it goes first
    ListPtr serverHeaders;
    ListPtr proxyHeaders;
    // The jar's cookies as given to the easy handle's cookie engine, or as last taken back.
    std::vector<std::string> cookieLines;
    bool attached = false;  // the easy handle is in the multi handle
    // Guards against a second Send, and lets the destructor write a report only for a transfer
    // that was started.
    bool sendCalled = false;
    bool verifying = false;  // the peer's certificate is checked

    bool done = false;
    CURLcode result = CURLE_OK;
    // Set by OnConnected. Stall watching in Wait starts only from here, so the connect phase is
    // bounded by the connect time-out instead.
    bool connected = false;  // a connection was ready to carry the request
    Clock::time_point lastActivity = Clock::now();
    curl_off_t uploaded = 0;

    // The header block being received (or the last one); a new status line starts another.
    std::string headers;
    bool headersComplete = false;
    bool headersHaveLocation = false;
    // Taken from the latest status line, so during redirects or interim answers it holds that
    // block's code.
    int status = 0;
    bool bodyStarted = false;

    std::size_t received = 0;  // body bytes so far
    bool tooLarge = false;
    // Compacted lazily: OnBody clears it once every byte has been read, and otherwise appends, so
    // `readOffset` stays valid.
    ByteSet buffer;  // body bytes received and not yet read, from `readOffset` on
    std::size_t readOffset = 0;

    std::size_t Held() const { return buffer.size() - readOffset; }

    // Whether curl goes on to the Location of the block just received.
    bool WouldFollow() const {
        // Example: a 302 with a Location line while redirects are followed returns true; a 302
        // with no Location, or any code with followRedirects off, returns false.
        return request.followRedirects && status >= 300 && status < 400 && headersHaveLocation;
    }
    // A 1xx block is never final, and neither is a redirect curl is about to follow until its body
    // starts. A transfer that finished successfully makes its last complete block final even if it
    // carried a Location.
    bool FinalHeadersIn() const {
        return headersComplete && status >= 200 &&
               (bodyStarted || !WouldFollow() || (done && result == CURLE_OK));
    }

    // Only the first code counts. Cookies are taken back before Detach, while the easy handle
    // still holds them.
    void Finish(CURLcode code) {
        if (done) return;
        done = true;
        result = code;
        KeepCookies();
        Detach();
    }
    void Detach() {
        if (attached) curl_multi_remove_handle(multi, easy.get());
        attached = false;
    }

    // Hands what the cookie engine holds now back to the jar: after the headers, and at the
    // end, whether the transfer succeeded or not.
    void KeepCookies() {
        // Does nothing without a jar or before the easy handle exists. A getinfo failure leaves
        // the jar and cookieLines unchanged.
        if (!request.cookies || !easy) return;
        curl_slist* list = nullptr;
        if (curl_easy_getinfo(easy.get(), CURLINFO_COOKIELIST, &list) != CURLE_OK) return;
        const ListPtr held(list);
        std::vector<std::string> lines;
        for (const curl_slist* item = list; item; item = item->next) lines.emplace_back(item->data);
        // The jar receives both the lines it gave last time and the ones curl holds now.
        // cookieLines then becomes the baseline for the next call.
        request.cookies->Update(cookieLines, lines);
        cookieLines = std::move(lines);
    }

    // Lets curl move on with whatever the sockets hold, without waiting.
    void Perform() {
        // Finish is called for each completed message read from the multi handle.
        int running = 0;
        curl_multi_perform(multi, &running);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg == CURLMSG_DONE) Finish(message->data.result);
        }
    }

    // Waits at most one slice for the sockets; ends the transfer on a stop request or a stall.
    void Wait() {
        // Checks run in order: stop request, overall deadline, stall. Each ends the transfer with
        // a code the report can tell apart.
        if (request.stop.stop_requested()) return Finish(CURLE_ABORTED_BY_CALLBACK);
        const auto now = Clock::now();
        if (now >= deadline) return Finish(CURLE_OPERATION_TIMEDOUT);
        const bool stallWatched = connected && request.stallTimeout.count() > 0;
        if (stallWatched && now - lastActivity >= request.stallTimeout) {
            return Finish(CURLE_OPERATION_TIMEDOUT);
        }
        // Example: with a 5000 ms stall limit and 4950 ms idle, the wait shrinks to 50 ms, and
        // with a deadline 20 ms away it shrinks to 20 ms. The 1 ms floor keeps the poll from
        // getting a zero or negative time-out. The deadline is rounded up so the wake comes at or
        // after it.
        auto wait = kPollSlice;
        if (stallWatched) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                request.stallTimeout - (now - lastActivity));
            wait = std::clamp(left, std::chrono::milliseconds(1), kPollSlice);
        }
        if (deadline != Clock::time_point::max()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
            wait = std::clamp(left, std::chrono::milliseconds(1), wait);
        }
        // curl_multi_wakeup from DriveUntil's stop callback ends this wait early.
        curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
    }

    // Works until `isDone` holds or the transfer has ended; never waits once it holds.
    template <typename Done>
    void DriveUntil(Done isDone) {
        // A stop from another thread wakes the wait below at once.
        const std::stop_callback wake(request.stop, [this] { curl_multi_wakeup(multi); });
        // Perform runs before the first check of Wait, so data already on the sockets is taken
        // without waiting. The second check keeps the loop from waiting once the goal is met.
        while (!done && !isDone()) {
            Perform();
            if (done || isDone()) return;
            Wait();
        }
    }
};

namespace {

using State = Transfer::State;

// The byte count grows before the sink or buffer sees the data, so the limit covers everything
// received. Returning less than `length` makes curl end the transfer with a write error. With a
// sink the buffer stays empty, so Available and Read see no bytes.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* state = static_cast<State*>(user);
    const size_t length = size * count;
    state->received += length;
    if (state->received > state->request.maxBodyBytes) {
        state->tooLarge = true;
        return 0;  // curl ends the transfer with a write error
    }
    if (state->request.bodySink) {
        state->bodyStarted = true;
        state->lastActivity = Clock::now();
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
        return state->request.bodySink({bytes, length}) ? length : 0;
    }
    if (state->readOffset == state->buffer.size()) {
        state->buffer.clear();
        state->readOffset = 0;
    }
    state->buffer.insert(state->buffer.end(), data, data + length);
    state->bodyStarted = true;
    state->lastActivity = Clock::now();
    return length;
}

// curl delivers each header line with its line ending, including the blank line that closes a
// block, and a new block for each redirect or interim answer.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* state = static_cast<State*>(user);
    const size_t length = size * count;
    state->lastActivity = Clock::now();
    std::string_view line(data, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    // A new block starts only after the previous one closed, or on the very first line. Example:
    // "HTTP/1.1 404 Not Found" has its space at index 8, and the digits 4, 0, 4 give 404; at most
    // three digits are read, and "HTTP/2 200" works the same way.
    if (line.starts_with("HTTP/") && (state->headersComplete || state->headers.empty())) {
        state->headers.clear();
        state->headersComplete = false;
        state->headersHaveLocation = false;
        state->status = 0;
        const auto space = line.find(' ');
        if (space != std::string_view::npos) {
            int code = 0;
            for (std::size_t i = space + 1; i < line.size() && i < space + 4; ++i) {
                if (line[i] < '0' || line[i] > '9') break;
                code = code * 10 + (line[i] - '0');
            }
            state->status = code;
        }
    } else if (line.empty()) {
        // The blank line ends the block. FinalHeadersIn can become true only from here.
        state->headersComplete = true;
    } else if (text::StartsWithIgnoringAsciiCase(line, "location:")) {
        state->headersHaveLocation = true;
    }
    // Lines are stored with CRLF endings whatever the server sent, which Reason and
    // HeaderValue-style parsing rely on.
    state->headers.append(line);
    state->headers.append("\r\n");
    return length;
}

// Only a change in uploaded bytes counts as activity, so a long upload is not taken for a stall.
// Download activity is marked in OnBody, and returning 0 lets curl continue.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
    auto* state = static_cast<State*>(user);
    if (uploaded != state->uploaded) {
        state->uploaded = uploaded;
        state->lastActivity = Clock::now();
    }
    return 0;
}

// curl calls this once a connection is ready and before the request is sent. Returning
// CURL_PREREQFUNC_OK lets the request go ahead.
int OnConnected(void* user, char*, char*, int, int) {
    auto* state = static_cast<State*>(user);
    state->connected = true;
    state->lastActivity = Clock::now();
    return CURL_PREREQFUNC_OK;
}

// Sets up the easy handle; false when the request cannot be carried at all.
bool Configure(State& s) {
    const TransferRequest& r = s.request;
    // Any other scheme makes Send fail with CURLE_FAILED_INIT before curl sees the URL.
    if (!text::StartsWithIgnoringAsciiCase(r.url, "http://") &&
        !text::StartsWithIgnoringAsciiCase(r.url, "https://")) {
        return false;
    }
    CURL* e = s.easy.get();
    curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR,
                     RedirectProtocols(r.url, CurrentTrustPolicy().verifyAlways));
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // Sends the path exactly as given, without curl merging "/../" or "/./" parts.
    curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, r.followRedirects ? 1L : 0L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects);
    const TrustPolicy trust = CurrentTrustPolicy();
    // Verification is on when either the request or the trust policy asks for it. The destructor
    // uses this flag to judge certificate failures.
    s.verifying = r.verifyPeer || trust.verifyAlways;
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, s.verifying ? 1L : 0L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, r.verifyHost || trust.verifyAlways ? 2L : 0L);
    // An extra CA file takes the place of curl's default bundle, so the system folder is named
    // again to keep its certificates trusted as well.
    if (!trust.extraCaFile.empty()) {
        curl_easy_setopt(e, CURLOPT_CAINFO, trust.extraCaFile.c_str());
        curl_easy_setopt(e, CURLOPT_CAPATH, kSystemCaFolder);
    }
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(r.connectTimeout.count()));
    const TransferLimits limits = s.scope ? s.scope->Limits() : TransferLimits{};
    // The scope's low-speed bounds outrank the request's. The window in milliseconds is rounded up
    // to whole seconds: 1500 ms gives 2 s, and 1000 ms gives 1 s.
    if (limits.lowSpeedBytesPerSecond > 0 && limits.lowSpeedWindow.count() > 0) {
        const long seconds = static_cast<long>((limits.lowSpeedWindow.count() + 999) / 1000);
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT,
                         static_cast<long>(limits.lowSpeedBytesPerSecond));
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, seconds);
    } else if (r.lowSpeedBytesPerSecond > 0 && r.stallTimeout.count() > 0) {
        const long seconds = static_cast<long>((r.stallTimeout.count() + 999) / 1000);
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(r.lowSpeedBytesPerSecond));
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, seconds);
    }

    if (r.receiveBufferBytes > 0) {
        curl_easy_setopt(e, CURLOPT_BUFFERSIZE, static_cast<long>(r.receiveBufferBytes));
    }
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &s);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &s);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &s);
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, OnConnected);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, &s);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, s.errorText);

    // HEAD never sends a body, POST and PUT always do (possibly empty), and other methods send one
    // only when it is non-empty. Example: DELETE with no body sets only CUSTOMREQUEST, while PATCH
    // with a body also sets POSTFIELDS.
    const bool isHead = r.method == "HEAD";
    const bool alwaysBody = r.method == "POST" || r.method == "PUT";
    const bool sendsBody = !isHead && (alwaysBody || !r.body.empty());
    if (isHead) {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (sendsBody) {
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, reinterpret_cast<const char*>(r.body.data()));
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
        // POST keeps curl's own method handling so a 301/302/303 turns it into a GET.
        if (r.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    } else if (r.method != "GET") {
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    }

    bool hasAccept = false;
    bool hasContentType = false;
    std::string callerCookies;
    for (const std::string& line : r.headers) {
        const std::string_view name = HeaderNameOf(line);
        // A line without a colon gives the whole line as the name and an empty value, which is
        // then sent as "Name;".
        std::string value(line.size() > name.size() ? line.substr(name.size() + 1) : "");
        value.erase(0, value.find_first_not_of(" \t"));
        // curl drops "Name:" lines; "Name;" sends the header empty.
        const std::string entry =
            value.empty() ? std::string(name) + ";" : std::string(name) + ": " + value;
        // With CURLHEADER_SEPARATE set below, this header goes only to the proxy, never to the
        // server.
        if (text::EqualsIgnoringAsciiCase(name, "Proxy-Authorization")) {
            Append(s.proxyHeaders, entry);
            continue;
        }
        // Without a jar, a Cookie line is passed through like any other header.
        if (text::EqualsIgnoringAsciiCase(name, "Cookie") && r.cookies && !value.empty()) {
            // Joined with the jar's cookies into one Cookie line, as a user agent must send.
            callerCookies += (callerCookies.empty() ? "" : "; ") + value;
            continue;
        }
        hasAccept = hasAccept || text::EqualsIgnoringAsciiCase(name, "Accept");
        hasContentType = hasContentType || text::EqualsIgnoringAsciiCase(name, "Content-Type");
        Append(s.serverHeaders, entry);
    }
    // Only what the caller asked for: none of curl's own defaults.
    if (!hasAccept) Append(s.serverHeaders, "Accept:");
    if (sendsBody && !hasContentType) Append(s.serverHeaders, "Content-Type:");
    Append(s.serverHeaders, "Expect:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, s.serverHeaders.get());
    curl_easy_setopt(e, CURLOPT_HEADEROPT, CURLHEADER_SEPARATE);
    curl_easy_setopt(e, CURLOPT_PROXYHEADER, s.proxyHeaders.get());
    if (!r.userAgent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, r.userAgent.c_str());

    if (!r.proxy.empty()) {
        // The proxy is always spoken to over plain HTTP. SUPPRESS_CONNECT_HEADERS keeps the
        // proxy's CONNECT reply out of OnHeader, so `headers` holds only the server's blocks.
        curl_easy_setopt(e, CURLOPT_PROXY, ("http://" + r.proxy).c_str());
        curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        if (!r.proxyUser.empty()) {
            curl_easy_setopt(e, CURLOPT_PROXYAUTH, CURLAUTH_BASIC);
            curl_easy_setopt(e, CURLOPT_PROXYUSERNAME, r.proxyUser.c_str());
            curl_easy_setopt(e, CURLOPT_PROXYPASSWORD, r.proxyPassword.c_str());
        }
    } else {
        curl_easy_setopt(e, CURLOPT_PROXY, "");  // no proxy from the environment either
    }
    if (!r.serverUser.empty()) {
        curl_easy_setopt(e, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
        curl_easy_setopt(e, CURLOPT_USERNAME, r.serverUser.c_str());
        curl_easy_setopt(e, CURLOPT_PASSWORD, r.serverPassword.c_str());
    }
    // Each jar line is loaded into the engine with COOKIELIST. Caller-given Cookie values are
    // added through CURLOPT_COOKIE, which curl sends joined with the engine's matching cookies.
    if (r.cookies) {
        // The engine on ("" names no file), holding the jar's cookies for this transfer alone.
        curl_easy_setopt(e, CURLOPT_COOKIEFILE, "");
        s.cookieLines = r.cookies->Lines();
        for (const std::string& line : s.cookieLines) {
            curl_easy_setopt(e, CURLOPT_COOKIELIST, line.c_str());
        }
        if (!callerCookies.empty()) curl_easy_setopt(e, CURLOPT_COOKIE, callerCookies.c_str());
    }
    if (s.pool) s.pool->Attach(e);
    return true;
}

}  // namespace

// curl is initialised before any handle exists. The scope can only lower the body cap: with a 10
// MiB request cap and a 1 MiB scope cap, 1 MiB applies, and a scope cap of 0 leaves the request's.
Transfer::Transfer(TransferRequest request) : state_(std::make_unique<State>()) {
    InitialiseCurl();
    state_->request = std::move(request);
    if (state_->scope) {
        const TransferLimits& limits = state_->scope->Limits();
        state_->pool = limits.pool;
        std::size_t& cap = state_->request.maxBodyBytes;
        if (limits.maxBodyBytes > 0 && limits.maxBodyBytes < cap) cap = limits.maxBodyBytes;
    }
}

// state_ is null after a move. Finish already took cookies back for a finished transfer, so that
// is repeated only for one ended early.
Transfer::~Transfer() {
    if (!state_) return;
    State& s = *state_;
    if (!s.done) s.KeepCookies();
    s.Detach();
    // Both the requested origin and the one redirects ended at are recorded on the lease.
    if (s.lease.multi()) {
        // Where its connections now lead, so the next transfer there is lent this handle.
        s.lease.Connected(ConnectionPool::Origin(s.request.url));
        char* effective = nullptr;
        if (s.easy) curl_easy_getinfo(s.easy.get(), CURLINFO_EFFECTIVE_URL, &effective);
        if (effective) s.lease.Connected(ConnectionPool::Origin(effective));
    }
    // Reports are written only into a scope, and only for transfers that were sent.
    if (!s.scope || !s.sendCalled) return;
    TransferReport report;
    report.started = true;
    report.answered = s.FinalHeadersIn();
    report.status = report.answered ? s.status : 0;
    // A body over the cap counts as failed even when curl's own code is recorded differently.
    report.failed = (s.done && s.result != CURLE_OK) || s.tooLarge;
    report.timedOut = s.done && s.result == CURLE_OPERATION_TIMEDOUT;
    report.tooLarge = s.tooLarge;
    long verifyResult = 0;  // X509_V_OK
    if (s.easy) curl_easy_getinfo(s.easy.get(), CURLINFO_SSL_VERIFYRESULT, &verifyResult);
    // A refused certificate or host name can end the handshake as a plain connect error; a
    // peer that speaks no TLS at all is not one.
    report.certificateFailed = s.done && s.result != CURLE_OK && !report.answered &&
                               (IsCertificateFailure(s.result) ||
                                (s.verifying && verifyResult != 0 && !SpeaksNoTls(s.errorText)));
    if (report.failed) {
        report.failure = s.tooLarge ? TransportFailure::BodyTooLarge
                                    : FailureOf(s.result, report.certificateFailed);
        // libcurl's own message is preferred; for an oversized body, or when that message is
        // empty, curl's generic text for the code is used.
        report.error = s.errorText[0] && !s.tooLarge
                           ? std::string(s.errorText)
                           : curl_easy_strerror(s.tooLarge ? CURLE_FILESIZE_EXCEEDED : s.result);
    }
    if (report.answered) report.headers = s.headers;
    s.scope->Record(std::move(report));
}

// Returns false on a second call. A setup failure marks the transfer done with CURLE_FAILED_INIT,
// so Failed() turns true. `result` stays CURLE_OK until Finish runs, so the final return is false
// only when the transfer ended in error before a connection was ready.
bool Transfer::Send() {
    State& s = *state_;
    if (s.sendCalled) return false;
    s.sendCalled = true;
    s.easy.reset(curl_easy_init());
    if (s.pool) {
        s.lease = s.pool->Borrow(ConnectionPool::Origin(s.request.url));
        s.multi = static_cast<CURLM*>(s.lease.multi());
    } else {
        s.ownMulti.reset(curl_multi_init());
        s.multi = s.ownMulti.get();
    }
    if (!s.easy || !s.multi || !Configure(s) ||
        curl_multi_add_handle(s.multi, s.easy.get()) != CURLM_OK) {
        s.done = true;
        s.result = CURLE_FAILED_INIT;
        return false;
    }
    s.attached = true;
    s.lastActivity = Clock::now();
    if (s.scope && s.scope->Limits().deadline.count() > 0) {
        s.deadline = s.lastActivity + s.scope->Limits().deadline;
    }
    ReportTransferPhase(TransferPhase::Connecting);
    // Stops as soon as a connection is ready, or as soon as any header arrived, in case curl gave
    // no prerequest call.
    s.DriveUntil([&] { return s.connected || !s.headers.empty(); });
    return s.connected || s.result == CURLE_OK;
}

// Returns false before Send. Once the final headers are in, later calls return at once without
// driving.
bool Transfer::ReceiveResponse() {
    State& s = *state_;
    if (!s.sendCalled) return false;
    if (!s.done && !s.FinalHeadersIn()) ReportTransferPhase(TransferPhase::AwaitingAnswer);
    s.DriveUntil([&] { return s.FinalHeadersIn(); });
    // Other transfers sharing the jar see the answer's cookies while this body still comes.
    if (!s.done) s.KeepCookies();
    return s.FinalHeadersIn();
}

// Returns 0 until the final headers are in. Otherwise it drives until some byte is held or the
// transfer ends; with a body sink nothing is ever held, so this runs the transfer to its end.
std::size_t Transfer::Available() {
    State& s = *state_;
    if (!s.FinalHeadersIn()) return 0;
    s.DriveUntil([&] { return s.Held() > 0; });
    return s.Held();
}

// Copies at most into.size() bytes from the read position. A return of 0 means the transfer ended,
// or nothing is readable yet.
std::size_t Transfer::Read(std::span<std::uint8_t> into) {
    State& s = *state_;
    const std::size_t count = std::min(into.size(), Available());
    if (count == 0) return 0;
    std::memcpy(into.data(), s.buffer.data() + s.readOffset, count);
    s.readOffset += count;
    return count;
}

// Drives the transfer to its end and returns every unread byte, then leaves the buffer empty.
// Before the final headers it returns nothing and does not drive.
ByteSet Transfer::TakeRest() {
    State& s = *state_;
    if (!s.FinalHeadersIn()) return {};
    // One allocation for the whole body when its length is announced (and plausible).
    const std::optional<std::uint64_t> announced = AnnouncedLength();
    if (announced && *announced > 0 && *announced <= kLargestReservation) {
        s.buffer.reserve(s.buffer.size() + static_cast<std::size_t>(*announced));
    }
    s.DriveUntil([] { return false; });
    ByteSet rest = std::move(s.buffer);
    // Drops the bytes Read already returned. Example: a 1000-byte buffer with readOffset 300
    // yields the last 700.
    rest.erase(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(s.readOffset));
    s.buffer.clear();
    s.readOffset = 0;
    return rest;
}

bool Transfer::Failed() const { return state_->done && state_->result != CURLE_OK; }

// A static empty string lets a reference be returned while no final headers exist.
const std::string& Transfer::ResponseHeaders() const {
    static const std::string none;
    return state_->FinalHeadersIn() ? state_->headers : none;
}

int Transfer::StatusCode() const { return state_->FinalHeadersIn() ? state_->status : 0; }

// Unlike StatusCode, this also shows an interim or redirect status, or 0 before any status line.
int Transfer::LastStatusCode() const { return state_->status; }

// curl reports -1 when the answer announced no length, which becomes nullopt.
std::optional<std::uint64_t> Transfer::AnnouncedLength() const {
    if (!state_->FinalHeadersIn() || !state_->easy) return std::nullopt;
    curl_off_t announced = -1;
    curl_easy_getinfo(state_->easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (announced < 0) return std::nullopt;
    return static_cast<std::uint64_t>(announced);
}

// Example: "HTTP/1.1 404 Not Found" gives "Not Found", while "HTTP/2 200" gives "" because there
// is no second space.
std::string Transfer::Reason() const {
    const std::string& headers = ResponseHeaders();
    const std::string statusLine = headers.substr(0, headers.find("\r\n"));
    // "HTTP/1.1 200 OK": what follows the code.
    const auto firstSpace = statusLine.find(' ');
    if (firstSpace == std::string::npos) return {};
    const auto secondSpace = statusLine.find(' ', firstSpace + 1);
    return secondSpace == std::string::npos ? std::string() : statusLine.substr(secondSpace + 1);
}

// True only when the linked libcurl has TLS support and lists both the http and https protocols.
bool TransportAvailable() {
    InitialiseCurl();
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    if (!info || !info->protocols || !(info->features & CURL_VERSION_SSL)) return false;
    bool http = false;
    bool https = false;
    for (const char* const* p = info->protocols; *p; ++p) {
        http = http || std::string_view(*p) == "http";
        https = https || std::string_view(*p) == "https";
    }
    return http && https;
}

// Checks characters only, not structure. A bracketed form needs at least one character between the
// brackets, drawn from hex digits, ':' and '.'; a plain name allows ASCII letters, digits, '-',
// '.' and '_'.
bool IsHostName(std::string_view host) {
    if (host.empty()) return false;
    if (host.front() == '[') {
        if (host.size() < 3 || host.back() != ']') return false;
        return std::all_of(host.begin() + 1, host.end() - 1, [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
                   c == ':' || c == '.';
        });
    }
    return std::all_of(host.begin(), host.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               c == '-' || c == '.' || c == '_';
    });
}

// Letters, digits and the listed symbols, the token characters an HTTP field name may use; the
// empty name is refused.
bool IsHeaderName(std::string_view name) {
    static constexpr std::string_view kTokenSymbols = "!#$%&'*+-.^_`|~";
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               kTokenSymbols.find(c) != std::string_view::npos;
    });
}

// Rejects control bytes other than tab, and DEL. Unlike KeepableHeaderValue, it allows bytes of
// 0x80 and above, and any length.
bool IsHeaderValue(std::string_view value) {
    return std::none_of(value.begin(), value.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && c != '\t') || byte == 0x7F;
    });
}

// Splits at the last colon, so "[::1]:8080" gives the port 8080 and the host "[::1]". At most five
// digits keep stoi in range, and port 0 or anything above 65535 is refused.
bool IsProxyAddress(std::string_view proxy) {
    const auto colon = proxy.rfind(':');
    if (colon == std::string_view::npos || colon + 1 == proxy.size()) return false;
    const std::string_view port = proxy.substr(colon + 1);
    if (port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    const int number = std::stoi(std::string(port));
    return number >= 1 && number <= 65535 && IsHostName(proxy.substr(0, colon));
}

// Each byte of 0x80 and above becomes '%' and two uppercase hex digits (0xC3 gives "%C3"). ASCII
// bytes, '%' included, pass unchanged.
std::string EscapeHighBytes(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        }
    }
    return out;
}

}  // namespace net
