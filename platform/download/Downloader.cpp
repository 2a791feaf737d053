/*
 * Fetches one http or https resource into a file with libcurl. FetchToFile checks the address,
 * creates a PartialFile in the destination's folder, sets up the reused easy handle, and drives it
 * through the multi handle in a poll loop that the stop token can wake. Three callbacks share one
 * Transfer record: OnHeader keeps the latest Retry-After, OnBody checks the status at the first
 * body data and then writes to the partial file, and OnProgress reports progress and aborts on
 * stop. After the loop the outcome is chosen from the recorded failures in a fixed priority, and
 * only a complete 2xx body is committed to the destination.
 */
#include "platform/download/Downloader.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <system_error>

#include <curl/curl.h>

#include "platform/files/PartialFile.h"
#include "platform/net/TransferPolicy.h"

namespace download {
namespace {

// Seconds allowed for connecting, and for staying below the low-speed limit when the caller gives
// no stallSeconds.
constexpr long kConnectTimeoutSeconds = 15;
constexpr long kDefaultStallSeconds = 30;
// A chain of redirects longer than this fails the transfer with a libcurl error.
constexpr long kMaxRedirects = 10;
// The receive buffer size requested from libcurl.
constexpr long kBufferBytes = 128 * 1024;
// The longest one poll waits before the loop checks again; a stop request wakes it sooner through
// curl_multi_wakeup.
constexpr int kPollMilliseconds = 1000;

// These deleters let unique_ptr release the handles with libcurl's own cleanup calls.
struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

// The function-local static runs curl_global_init once per process, even if Downloaders are
// constructed on several threads at once.
void InitialiseCurlOnce() {
    static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
    (void)initialised;
}

bool StartsWithIgnoreCase(std::string_view in, std::string_view prefix) {
    if (in.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(in[i])) != prefix[i]) return false;
    }
    return true;
}

bool IsWebAddress(std::string_view url) {
    return StartsWithIgnoreCase(url, "http://") || StartsWithIgnoreCase(url, "https://");
}

bool IsSuccess(long status) { return status >= 200 && status <= 299; }

// What the libcurl callbacks of one transfer share.
struct Transfer {
    // received counts the bytes written to the file. The lastReported pair holds the values last
    // sent to onProgress. statusChecked turns true once the first body data passes the status
    // check. refusedStatus holds the non-2xx status that stopped the body, and writeError holds
    // the errno of a failed write.
    CURL* easy = nullptr;
    files::PartialFile* file = nullptr;
    const FetchToFileArgs* args = nullptr;
    std::uint64_t received = 0;
    std::uint64_t lastReportedReceived = 0;
    std::uint64_t lastReportedTotal = 0;
    bool statusChecked = false;
    long refusedStatus = 0;
    std::error_code writeError;
    std::string retryAfter;  // of the latest header block
};

// libcurl calls this once per header line, status lines included, for every response in a redirect
// chain. Returning the full byte count lets the transfer go on.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    std::string_view line(data, bytes);
    // A status line starts a new response, so a Retry-After from an earlier redirect hop is
    // dropped and only the final answer's value remains.
    if (line.starts_with("HTTP/")) transfer.retryAfter.clear();
    constexpr std::string_view kRetryAfter = "retry-after:";
    // The field name is matched without regard to case. The value loses leading spaces and tabs,
    // and trailing CR, LF and spaces.
    if (StartsWithIgnoreCase(line, kRetryAfter)) {
        line.remove_prefix(kRetryAfter.size());
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        while (!line.empty() &&
               (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) {
            line.remove_suffix(1);
        }
        // At most 64 characters are kept. Example: "Retry-After:  120\r\n" stores "120".
        transfer.retryAfter = std::string(line.substr(0, 64));
    }
    return bytes;
}

// Returning fewer bytes than given makes libcurl abort with a write error. Both the status refusal
// and a disk failure stop the body this way, and the fields they set let FetchToFile tell them
// apart from a network failure.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    // The status is checked only once, at the first body data delivered, so a refused answer never
    // writes a byte to the file.
    if (!transfer.statusChecked) {
        // An error page is not a song: stop at its first byte instead of storing it.
        long status = 0;
        curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
        if (!IsSuccess(status)) {
            transfer.refusedStatus = status;
            return 0;
        }
        transfer.statusChecked = true;
    }
    if (!transfer.file->Write(data, bytes)) {
        // errno is read right after the failed write, before any other call can change it.
        transfer.writeError = std::error_code(errno, std::generic_category());
        return 0;
    }
    transfer.received += bytes;
    return bytes;
}

// Returning nonzero aborts the transfer with CURLE_ABORTED_BY_CALLBACK, which FetchToFile maps to
// Cancelled. A negative or unknown count becomes 0, and onProgress runs only when either number
// differs from the last report.
int OnProgress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
    auto& transfer = *static_cast<Transfer*>(user);
    if (transfer.args->stop.stop_requested()) return 1;
    const auto received = static_cast<std::uint64_t>(now > 0 ? now : 0);
    const auto expected = static_cast<std::uint64_t>(total > 0 ? total : 0);
    if (transfer.args->onProgress &&
        (received != transfer.lastReportedReceived || expected != transfer.lastReportedTotal)) {
        transfer.lastReportedReceived = received;
        transfer.lastReportedTotal = expected;
        transfer.args->onProgress(received, expected);
    }
    return 0;
}

// Called after curl_easy_reset, so every option a fetch needs must be set here again.
void SetOptions(CURL* easy, const FetchToFileArgs& args, Transfer* transfer, char* errorText) {
    curl_easy_setopt(easy, CURLOPT_URL, args.url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    // Allowing only http and https, both for the request and for redirects, makes a redirect to
    // any other scheme fail.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
    // Peer and host checks are switched on or off together by the process-wide policy. When the
    // policy names an extra CA file, that file is used together with the system certificate
    // folder.
    const net::TrustPolicy trust = net::CurrentTrustPolicy();
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, trust.verifyAlways ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, trust.verifyAlways ? 2L : 0L);
    if (!trust.extraCaFile.empty()) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, trust.extraCaFile.c_str());
        curl_easy_setopt(easy, CURLOPT_CAPATH, "/etc/ssl/certs");
    }
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    // A value of 0 is raised to 1, so the stall check is never switched off. With the defaults (1
    // byte a second over 30 seconds), the transfer fails after 30 seconds below one byte a second.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT,
                     static_cast<long>(std::max<std::uint32_t>(args.lowSpeedBytesPerSecond, 1)));
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME,
                     args.stallSeconds.value_or(kDefaultStallSeconds));
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kBufferBytes);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "Mozilla/5.0 (X11; Linux x86_64)");
    // All three callbacks get the same Transfer pointer. It lives on FetchToFile's stack until the
    // handle is removed from the multi handle.
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer);
    // Progress must be switched on for libcurl to call the XFERINFO callback at all, which is
    // where a stop request aborts a running transfer.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, transfer);
    // libcurl writes its failure message into this buffer, which lives in Handles.
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);
}

}  // namespace

// Kept behind a pointer so the header needs no libcurl types. easy is declared after multi, so it
// is destroyed first.
struct Downloader::Handles {
    std::unique_ptr<CURLM, MultiDeleter> multi;
    std::unique_ptr<CURL, EasyDeleter> easy;
    // Lives as long as the easy handle that keeps a pointer to it.
    char errorText[CURL_ERROR_SIZE] = {};
};

// Either handle may be null if libcurl cannot create it; each later FetchToFile then returns
// TransferFailed.
Downloader::Downloader() : handles_(std::make_unique<Handles>()) {
    InitialiseCurlOnce();
    handles_->multi.reset(curl_multi_init());
    handles_->easy.reset(curl_easy_init());
}

Downloader::~Downloader() = default;

FetchResult Downloader::FetchToFile(const FetchToFileArgs& args) {
    FetchResult result;
    // These checks run before any file is made, so these outcomes leave nothing on disk.
    if (args.url.empty()) return {.outcome = Outcome::EmptyAddress};
    if (!IsWebAddress(args.url)) return {.outcome = Outcome::UnsupportedAddress};
    if (args.stop.stop_requested()) return {.outcome = Outcome::Cancelled};
    CURLM* multi = handles_->multi.get();
    CURL* easy = handles_->easy.get();
    if (!multi || !easy) return {.outcome = Outcome::TransferFailed, .detail = "libcurl failed"};

    std::error_code fileError;
    std::optional<files::PartialFile> file =
        files::PartialFile::Create(args.destination.parent_path(), &fileError);
    // A missing destination folder fails here with WriteFailed.
    if (!file) return {.outcome = Outcome::WriteFailed, .detail = fileError.message()};

    Transfer transfer{.easy = easy, .file = &*file, .args = &args};
    char* errorText = handles_->errorText;
    // Cleared so that a message from an earlier fetch is not reported for this one.
    errorText[0] = '\0';
    // The reset drops the earlier fetch's options, but the handle keeps its live connections.
    curl_easy_reset(easy);
    SetOptions(easy, args, &transfer, errorText);
    if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
        return {.outcome = Outcome::TransferFailed, .detail = "libcurl failed"};
    }

    CURLcode code = CURLE_OK;
    bool cancelled = false;
    {
        // Wakes the poll below at once when stop is requested from another thread.
        std::stop_callback wake(args.stop, [multi] { curl_multi_wakeup(multi); });
        // Each pass runs perform and collects finished messages, then stops when the transfer is
        // done or nothing runs. Otherwise it checks the stop token, polls for up to a second and
        // checks the token again. The stop_callback ends with this block, so no wake-up can reach
        // the multi handle after the loop.
        for (;;) {
            int running = 0;
            const CURLMcode performed = curl_multi_perform(multi, &running);
            // An error from the multi interface ends the loop at once and is recorded as
            // CURLE_FAILED_INIT, which later reports TransferFailed.
            bool done = performed != CURLM_OK;
            if (performed != CURLM_OK) code = CURLE_FAILED_INIT;
            int queued = 0;
            // Drains every queued message. With only one easy handle, the only DONE message is
            // this transfer's, and it carries the result code.
            while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
                if (message->msg == CURLMSG_DONE) {
                    code = message->data.result;
                    done = true;
                }
            }
            // If running drops to 0 without a DONE message, code stays as it was, and the HTTP
            // status decides the outcome.
            if (done || running == 0) break;
            if (args.stop.stop_requested()) {
                cancelled = true;
                break;
            }
            // The poll returns on socket activity, after the timeout, or on the stop callback's
            // wake-up; the check after it catches that wake-up.
            curl_multi_poll(multi, nullptr, 0, kPollMilliseconds, nullptr);
            if (args.stop.stop_requested()) {
                cancelled = true;
                break;
            }
        }
    }
    // Read before the handle is removed; it stays 0 when no response arrived.
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &result.httpStatus);
    curl_multi_remove_handle(multi, easy);
    result.bytes = transfer.received;
    // Copied on every outcome, so a refused answer's Retry-After also reaches the caller.
    result.retryAfter = transfer.retryAfter;
    result.certificateFailed =
        code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_ISSUER_ERROR;

    // The order matters: a stop or a refused status also leaves libcurl with an error code, and
    // that code must not be reported as TransferFailed. Example: for a 404, OnBody returns 0,
    // libcurl ends with a write error, and the result is HttpStatus with status 404.
    if (cancelled || code == CURLE_ABORTED_BY_CALLBACK) {
        result.outcome = Outcome::Cancelled;
    } else if (transfer.refusedStatus != 0) {
        result.outcome = Outcome::HttpStatus;
        // The status seen at the first body data replaces the one read from the handle.
        result.httpStatus = transfer.refusedStatus;
    } else if (transfer.writeError) {
        result.outcome = Outcome::WriteFailed;
        result.detail = transfer.writeError.message();
    } else if (code != CURLE_OK) {
        result.outcome = Outcome::TransferFailed;
        result.detail = errorText[0] ? errorText : curl_easy_strerror(code);
    } else if (!IsSuccess(result.httpStatus)) {
        result.outcome = Outcome::HttpStatus;
    } else if (transfer.received == 0) {
        result.outcome = Outcome::EmptyBody;
    } else if (!file->Commit(args.destination, &fileError)) {
        result.outcome = Outcome::WriteFailed;
        result.detail = fileError.message();
    } else {
        result.outcome = Outcome::Complete;
    }
    return result;
}

}  // namespace download
