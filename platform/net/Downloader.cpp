#include "platform/net/Downloader.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <string_view>
#include <system_error>
#include <vector>

#include <curl/curl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/net/ResumeRecord.h"
#include "platform/files/PartialFile.h"
#include "platform/net/TransferPolicy.h"

namespace download {
namespace {

constexpr long kConnectTimeoutSeconds = 15;
constexpr long kDefaultStallSeconds = 30;
constexpr long kMaxRedirects = 10;
constexpr long kBufferBytes = 128 * 1024;
constexpr int kPollMilliseconds = 1000;

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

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

// The value of the header line `line` when it is the field `name` (lower case, with its colon),
// without surrounding blanks; nullopt for another field.
std::optional<std::string_view> FieldValue(std::string_view line, std::string_view name) {
    if (!StartsWithIgnoreCase(line, name)) return std::nullopt;
    line.remove_prefix(name.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ' ||
                             line.back() == '\t')) {
        line.remove_suffix(1);
    }
    return line;
}

// What the libcurl callbacks of one GET share.
struct Request {
    CURL* easy = nullptr;
    files::PartialFile* file = nullptr;
    const FetchToFileArgs* args = nullptr;
    // The record of the kept bytes this request continues; null when it asks for the whole.
    const ResumeRecord* continued = nullptr;
    std::uint64_t rangeFrom = 0;     // the first byte asked for
    std::filesystem::path sideFile;  // empty for an anonymous partial file

    // Fields of the latest header block.
    std::string retryAfter;
    std::string etag;
    std::string lastModified;
    std::string contentRange;
    std::string contentEncoding;

    // Settled at the first body byte.
    bool bodyStarted = false;
    std::uint64_t base = 0;  // bytes in the file before this answer's body
    // The whole body's length: the answer's, else (for a 206) the one kept with the partial file.
    std::optional<std::uint64_t> length;
    std::optional<std::uint64_t> rangeBytes;  // the bytes a 206's range names

    // Why the body was refused.
    long refusedStatus = 0;
    bool startOver = false;  // the asked range cannot be had (416, a 206 that does not fit)
    bool misfit = false;     // a 206 that does not fit a request for the whole body
    bool encoded = false;    // a body in a content coding nobody asked for
    std::error_code writeError;

    std::uint64_t received = 0;
    std::uint64_t lastReportedReceived = 0;
    std::uint64_t lastReportedTotal = 0;
};

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto& request = *static_cast<Request*>(user);
    const size_t bytes = size * count;
    const std::string_view line(data, bytes);
    if (line.starts_with("HTTP/")) {
        request.retryAfter.clear();
        request.etag.clear();
        request.lastModified.clear();
        request.contentRange.clear();
        request.contentEncoding.clear();
    } else if (const auto value = FieldValue(line, "content-encoding:")) {
        request.contentEncoding = KeepableHeaderValue(*value);
    } else if (const auto value = FieldValue(line, "retry-after:")) {
        request.retryAfter = std::string(value->substr(0, 64));
    } else if (const auto value = FieldValue(line, "etag:")) {
        request.etag = KeepableHeaderValue(*value);
    } else if (const auto value = FieldValue(line, "last-modified:")) {
        request.lastModified = KeepableHeaderValue(*value);
    } else if (const auto value = FieldValue(line, "content-range:")) {
        request.contentRange = KeepableHeaderValue(*value);
    }
    return bytes;
}

// Drops the kept bytes and their record, for a transfer of the whole body.
bool StartOver(files::PartialFile& file, const std::filesystem::path& sideFile) {
    // The record goes first: it must never vouch for bytes of another answer.
    if (!sideFile.empty()) RemoveSideFile(sideFile);
    return file.size() == 0 || file.Truncate();
}

// Marks a 206 that cannot be trusted: a continuation starts over with a request for the whole
// body; a request for the whole body fails.
void RefusePartialAnswer(Request& request) {
    (request.rangeFrom > 0 ? request.startOver : request.misfit) = true;
}

// Settles, at the first byte of the final answer's body, whether the body is stored and where:
// after the kept bytes (a 206 that provably fits) or from the file's start (any other 2xx).
bool BeginBody(Request& request) {
    long status = 0;
    curl_easy_getinfo(request.easy, CURLINFO_RESPONSE_CODE, &status);
    if (status == 416 && request.rangeFrom > 0) {
        request.startOver = true;
        return false;
    }
    // An error page is not a song: stop at its first byte instead of storing it.
    if (!IsSuccess(status)) {
        request.refusedStatus = status;
        return false;
    }
    // No coding is asked for, so a coded body (gzip, say) is not the song's bytes.
    if (!request.contentEncoding.empty() && request.contentEncoding != "identity") {
        request.encoded = true;
        return false;
    }
    ResumeRecord answer{.etag = request.etag, .lastModified = request.lastModified};
    curl_off_t announced = -1;
    curl_easy_getinfo(request.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (status == 206) {
        const std::optional<ContentRange> range = ParseContentRange(request.contentRange);
        if (range) answer.length = range->complete;
        // A range is only joined where it provably belongs: at the kept bytes' end, inside a
        // known whole (the answer's, else the kept one; both must agree), with a body as long
        // as the range when the answer says how long.
        const std::optional<std::uint64_t> total =
            answer.length || !request.continued ? answer.length : request.continued->length;
        const bool fits = range && range->first == request.rangeFrom && total &&
                          range->last < *total &&
                          (announced < 0 || static_cast<std::uint64_t>(announced) ==
                                                range->last - range->first + 1) &&
                          !(request.continued && request.continued->Contradicts(answer));
        if (!fits) {
            RefusePartialAnswer(request);
            return false;
        }
        request.base = request.rangeFrom;
        request.length = total;
        request.rangeBytes = range->last - range->first + 1;
    } else {
        if (announced >= 0) answer.length = static_cast<std::uint64_t>(announced);
        request.base = 0;
        request.length = answer.length;
    }
    if (request.base == 0) {
        if (!StartOver(*request.file, request.sideFile)) {
            request.writeError = std::error_code(errno, std::generic_category());
            return false;
        }
        // Without a validator nothing could later tell these bytes from another resource's.
        if (!request.sideFile.empty() && !answer.Validator().empty()) {
            WriteSideFile(request.sideFile, answer);
        }
    }
    request.bodyStarted = true;
    return true;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto& request = *static_cast<Request*>(user);
    const size_t bytes = size * count;
    if (!request.bodyStarted && !BeginBody(request)) return 0;
    // More than its range: the range did not tell where these bytes belong.
    if (request.rangeBytes && request.received + bytes > *request.rangeBytes) {
        RefusePartialAnswer(request);
        return 0;
    }
    if (!request.file->Write(data, bytes)) {
        request.writeError = std::error_code(errno, std::generic_category());
        return 0;
    }
    request.received += bytes;
    return bytes;
}

int OnProgress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
    auto& request = *static_cast<Request*>(user);
    if (request.args->stop.stop_requested()) return 1;
    // Before the body it is not known yet where its bytes go.
    if (!request.bodyStarted || !request.args->onProgress) return 0;
    const std::uint64_t received = request.base + static_cast<std::uint64_t>(now > 0 ? now : 0);
    const std::uint64_t expected = total > 0 ? request.base + static_cast<std::uint64_t>(total) : 0;
    if (received != request.lastReportedReceived || expected != request.lastReportedTotal) {
        request.lastReportedReceived = received;
        request.lastReportedTotal = expected;
        request.args->onProgress(received, expected);
    }
    return 0;
}

// What every request of a Downloader sets, after a reset of the handle.
void SetCommonOptions(CURL* easy, const std::string& url, long stallSeconds,
                      std::uint32_t lowSpeedBytesPerSecond, char* errorText) {
    curl_easy_reset(easy);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    const net::TrustPolicy trust = net::CurrentTrustPolicy();
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR,
                     net::RedirectProtocols(url, trust.verifyAlways));
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, trust.verifyAlways ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, trust.verifyAlways ? 2L : 0L);
    if (!trust.extraCaFile.empty()) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, trust.extraCaFile.c_str());
        curl_easy_setopt(easy, CURLOPT_CAPATH, "/etc/ssl/certs");
    }
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT,
                     static_cast<long>(std::max<std::uint32_t>(lowSpeedBytesPerSecond, 1)));
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, stallSeconds);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "Mozilla/5.0 (X11; Linux x86_64)");
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);
    errorText[0] = '\0';
}

// The pool's part in one call. The easy handle takes the pool's DNS answers and TLS sessions,
// and is driven in a multi handle the pool lends, holding the connections earlier transfers left
// open (to the same origin when there are such); at the end the handle leaves the pool and the
// multi handle goes back with its connections, so nothing keeps a pointer into a pool that may go
// before the Downloader. Without a pool, the Downloader's own multi handle is used.
class PoolUse {
public:
    PoolUse(const net::ConnectionPool* pool, CURL* easy, CURLM* own, const std::string& url)
        : pool_(pool), easy_(easy), multi_(own) {
        if (!pool) return;
        lease_ = pool->Borrow(net::ConnectionPool::Origin(url));
        if (lease_.multi()) multi_ = static_cast<CURLM*>(lease_.multi());
    }
    ~PoolUse() {
        if (pool_) curl_easy_setopt(easy_, CURLOPT_SHARE, nullptr);
    }
    PoolUse(const PoolUse&) = delete;
    PoolUse& operator=(const PoolUse&) = delete;

    CURLM* multi() const { return multi_; }
    // After each reset of the easy handle.
    void Join() const {
        if (pool_) pool_->Attach(easy_);
    }
    // Notes the origins the finished transfer left connections to, for the next borrower.
    void Connected(const std::string& url) {
        if (!pool_) return;
        lease_.Connected(net::ConnectionPool::Origin(url));
        const char* effective = nullptr;
        curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &effective);
        if (effective) lease_.Connected(net::ConnectionPool::Origin(effective));
    }

private:
    const net::ConnectionPool* pool_;
    CURL* easy_;
    CURLM* multi_;
    net::ConnectionPool::Lease lease_;
};

struct Driven {
    CURLcode code = CURLE_OK;
    bool cancelled = false;
};

// Runs the transfer set up on `easy` to its end, or until `stop`.
Driven Drive(CURLM* multi, CURL* easy, const std::stop_token& stop) {
    if (curl_multi_add_handle(multi, easy) != CURLM_OK) return {.code = CURLE_FAILED_INIT};
    Driven driven;
    {
        // Wakes the poll below at once when stop is requested from another thread.
        std::stop_callback wake(stop, [multi] { curl_multi_wakeup(multi); });
        for (;;) {
            int running = 0;
            const CURLMcode performed = curl_multi_perform(multi, &running);
            bool done = performed != CURLM_OK;
            if (performed != CURLM_OK) driven.code = CURLE_FAILED_INIT;
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
                if (message->msg == CURLMSG_DONE) {
                    driven.code = message->data.result;
                    done = true;
                }
            }
            if (done || running == 0) break;
            if (stop.stop_requested()) {
                driven.cancelled = true;
                break;
            }
            curl_multi_poll(multi, nullptr, 0, kPollMilliseconds, nullptr);
            if (stop.stop_requested()) {
                driven.cancelled = true;
                break;
            }
        }
    }
    curl_multi_remove_handle(multi, easy);
    if (driven.code == CURLE_ABORTED_BY_CALLBACK) driven.cancelled = true;
    return driven;
}

}  // namespace

struct Downloader::Handles {
    std::unique_ptr<CURLM, MultiDeleter> multi;
    std::unique_ptr<CURL, EasyDeleter> easy;
    // Lives as long as the easy handle that keeps a pointer to it.
    char errorText[CURL_ERROR_SIZE] = {};
};

Downloader::Downloader() : handles_(std::make_unique<Handles>()) {
    InitialiseCurlOnce();
    handles_->multi.reset(curl_multi_init());
    handles_->easy.reset(curl_easy_init());
}

Downloader::~Downloader() = default;

FetchResult Downloader::FetchToFile(const FetchToFileArgs& args) {
    if (args.url.empty()) return {.outcome = Outcome::EmptyAddress};
    if (!IsWebAddress(args.url)) return {.outcome = Outcome::UnsupportedAddress};
    if (args.stop.stop_requested()) return {.outcome = Outcome::Cancelled};
    CURL* easy = handles_->easy.get();
    if (!handles_->multi || !easy) {
        return {.outcome = Outcome::TransferFailed, .detail = "libcurl failed"};
    }

    const bool kept = !args.partialFile.empty();
    std::error_code fileError;
    std::optional<files::PartialFile> file =
        kept ? files::PartialFile::OpenKept(args.partialFile, &fileError)
             : files::PartialFile::Create(args.destination.parent_path(), &fileError);
    if (!file) return {.outcome = Outcome::WriteFailed, .detail = fileError.message()};
    const std::filesystem::path sideFile = kept ? SideFile(args.partialFile) : "";
    std::optional<ResumeRecord> record;
    if (kept) {
        record = ReadSideFile(sideFile);
        const bool continuable = file->size() > 0 && record && !record->Validator().empty() &&
                                 (!record->length || file->size() < *record->length);
        if (!continuable) {
            record.reset();
            if (!StartOver(*file, sideFile)) {
                return {.outcome = Outcome::WriteFailed,
                        .detail = std::error_code(errno, std::generic_category()).message()};
            }
        }
    }

    FetchResult result;
    char* errorText = handles_->errorText;
    PoolUse pool(args.pool.get(), easy, handles_->multi.get(), args.url);
    Request request;
    Driven driven;
    std::unique_ptr<curl_slist, HeaderListDeleter> headers;  // lives as long as the handle's use
    // A continuation the server cannot give is followed by one request for the whole body; that
    // one asks no range, so it never starts over again.
    for (;;) {
        request = Request{.easy = easy, .file = &*file, .args = &args, .sideFile = sideFile};
        SetCommonOptions(easy, args.url, args.stallSeconds.value_or(kDefaultStallSeconds),
                         args.lowSpeedBytesPerSecond, errorText);
        pool.Join();
        if (record) {
            request.continued = &*record;
            request.rangeFrom = file->size();
            const std::string range = std::to_string(request.rangeFrom) + "-";
            curl_easy_setopt(easy, CURLOPT_RANGE, range.c_str());
            headers.reset(curl_slist_append(nullptr, ("If-Range: " + record->Validator()).c_str()));
            curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
        }
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kBufferBytes);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &request);
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, &request);
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, OnProgress);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &request);
        driven = Drive(pool.multi(), easy, args.stop);
        if (driven.code == CURLE_OK) pool.Connected(args.url);
        result.bytes += request.received;
        result.httpStatus = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &result.httpStatus);
        const bool unsatisfiable = driven.code == CURLE_OK && result.httpStatus == 416 &&
                                   request.rangeFrom > 0 && !request.bodyStarted;
        // A 206 that ended cleanly short of its range did not tell where its bytes belong.
        if (driven.code == CURLE_OK && request.rangeBytes &&
            request.received != *request.rangeBytes) {
            RefusePartialAnswer(request);
        }
        if (driven.cancelled || !(request.startOver || unsatisfiable)) break;
        record.reset();
        headers.reset();
        if (!StartOver(*file, sideFile)) {
            request.writeError = std::error_code(errno, std::generic_category());
            break;
        }
    }
    result.retryAfter = request.retryAfter;
    // A refused host name can end the handshake as a plain connect error; the verify result tells
    // it apart (it is only set when certificates are checked).
    long verifyResult = 0;  // X509_V_OK
    curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &verifyResult);
    result.certificateFailed = driven.code == CURLE_PEER_FAILED_VERIFICATION ||
                               driven.code == CURLE_SSL_ISSUER_ERROR ||
                               (driven.code != CURLE_OK && request.bodyStarted == false &&
                                net::CurrentTrustPolicy().verifyAlways && verifyResult != 0 &&
                                !net::SpeaksNoTls(errorText));

    if (driven.cancelled) {
        result.outcome = Outcome::Cancelled;
    } else if (request.refusedStatus != 0) {
        result.outcome = Outcome::HttpStatus;
        result.httpStatus = request.refusedStatus;
    } else if (request.writeError) {
        result.outcome = Outcome::WriteFailed;
        result.detail = request.writeError.message();
    } else if (request.encoded) {
        result.outcome = Outcome::TransferFailed;
        result.detail =
            "a body in a content coding that was not asked for: " + request.contentEncoding;
    } else if (request.misfit) {
        result.outcome = Outcome::TransferFailed;
        result.detail = "a partial answer that does not fit the request: " + request.contentRange;
    } else if (driven.code != CURLE_OK) {
        result.outcome = Outcome::TransferFailed;
        result.detail = errorText[0] ? errorText : curl_easy_strerror(driven.code);
    } else if (!IsSuccess(result.httpStatus)) {
        result.outcome = Outcome::HttpStatus;
    } else if (!request.bodyStarted) {
        result.outcome = Outcome::EmptyBody;
    } else if (request.length && file->size() != *request.length) {
        // A 206 that ended cleanly before the end of the whole body; the next call goes on.
        result.outcome = Outcome::TransferFailed;
        result.detail = "the answer ended at byte " + std::to_string(file->size()) + " of " +
                        std::to_string(*request.length);
    } else {
        // From here the bytes may change (beforeCommit), so no record may vouch for them.
        if (kept) RemoveSideFile(sideFile);
        // The file stays open, so a kept one stays locked until it has its name.
        const std::filesystem::path replacement =
            args.beforeCommit ? args.beforeCommit(file->path()) : std::filesystem::path();
        const std::filesystem::path& finished = replacement.empty() ? file->path() : replacement;
        struct stat status {};
        constexpr auto kFlushed = files::PartialFile::Durability::Flushed;
        if (args.stop.stop_requested()) {
            // A stop during beforeCommit (tagging, say) may have left its work half done.
            result.outcome = Outcome::Cancelled;
            if (!replacement.empty()) ::unlink(replacement.c_str());
        } else if (::lstat(finished.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
            // beforeCommit removes a file the disk damaged: it is not the song.
            result.outcome = Outcome::WriteFailed;
            result.detail = "the complete file is gone from " + finished.string();
            if (!replacement.empty()) ::unlink(replacement.c_str());
        } else if (!(replacement.empty()
                         ? file->Commit(args.destination, &fileError, args.replaceExisting,
                                        kFlushed)
                         : file->CommitReplacement(replacement, args.destination, &fileError,
                                                   args.replaceExisting, kFlushed))) {
            const bool taken = !args.replaceExisting && fileError == std::errc::file_exists;
            result.outcome = taken ? Outcome::DestinationExists : Outcome::WriteFailed;
            result.detail = fileError.message();
        } else {
            result.outcome = Outcome::Complete;
            result.fileBytes = static_cast<std::uint64_t>(status.st_size);
        }
    }
    return result;
}

std::optional<std::uint64_t> Downloader::AnnouncedSize(
    const std::string& url, std::stop_token stop, std::shared_ptr<const net::ConnectionPool> pool) {
    if (!IsWebAddress(url) || stop.stop_requested()) return std::nullopt;
    CURL* easy = handles_->easy.get();
    if (!handles_->multi || !easy) return std::nullopt;
    PoolUse poolUse(pool.get(), easy, handles_->multi.get(), url);
    SetCommonOptions(easy, url, kDefaultStallSeconds, 1, handles_->errorText);
    poolUse.Join();
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    const Driven driven = Drive(poolUse.multi(), easy, stop);
    if (driven.code == CURLE_OK) poolUse.Connected(url);
    long status = 0;
    curl_off_t length = -1;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (driven.cancelled || driven.code != CURLE_OK || !IsSuccess(status) || length < 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(length);
}

std::filesystem::path Downloader::SideFile(const std::filesystem::path& partialFile) {
    return SideFilePath(partialFile);
}

void Downloader::RemoveStalePartials(const std::filesystem::path& folder, std::string_view suffix,
                                     std::chrono::hours age) {
    if (suffix.empty()) return;
    const std::string sideSuffix = std::string(suffix) + ".meta";
    const auto ours = [&](const std::string& name) {
        const auto hiddenWith = [&name](std::string_view end) {
            return name.size() > end.size() + 1 && name.front() == '.' && name.ends_with(end);
        };
        return hiddenWith(suffix) || hiddenWith(sideSuffix);
    };
    // Names are gathered first: removing entries while reading the folder may skip others.
    std::vector<std::filesystem::path> candidates;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        if (ours(entry->path().filename().string())) candidates.push_back(entry->path());
    }
    const std::time_t cutoff = std::chrono::system_clock::to_time_t(
        std::chrono::system_clock::now() - std::chrono::duration_cast<std::chrono::seconds>(age));
    for (const std::filesystem::path& path : candidates) {
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0) continue;
        const bool removable = (S_ISREG(status.st_mode) || S_ISLNK(status.st_mode)) &&
                               status.st_uid == ::geteuid() && status.st_mtime < cutoff;
        if (removable) ::unlink(path.c_str());
    }
}

}  // namespace download
