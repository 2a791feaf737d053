#include "platform/net/FileTransfer.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <span>
#include <string_view>
#include <system_error>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/files/FileStatus.h"
#include "platform/files/PartialFile.h"
#include "platform/net/ResumeValidators.h"
#include "platform/net/RetryAfter.h"
#include "platform/net/Transfer.h"
#include "platform/net/TransferPolicy.h"
#include "text/core/AsciiCase.h"

namespace net {
namespace {

constexpr std::chrono::milliseconds kConnectTimeout{15000};
constexpr long kDefaultStallSeconds = 30;
constexpr std::size_t kBufferBytes = 128 * 1024;
// What judgeBody sees of the complete file.
constexpr std::size_t kJudgedHeadBytes = 1024;
constexpr const char* kUserAgent = "Mozilla/5.0 (X11; Linux x86_64)";
// A server that gives the body in ranges is asked for the next one at once, as long as each
// answer fits and adds at least a byte to a body of known length, so a call ends with the whole
// body or a failure. This many answers in one call bound it against a server that claims a huge
// length and sends a byte at a time; it is a song of 10 MB in ranges of 100 bytes.
constexpr int kMaxAnswersPerCall = 100000;

bool IsWebAddress(std::string_view url) {
    return text::StartsWithIgnoringAsciiCase(url, "http://") ||
           text::StartsWithIgnoringAsciiCase(url, "https://");
}

bool IsSuccess(long status) { return status >= 200 && status <= 299; }

// A header's value fit to keep (see KeepableHeaderValue); empty when the block has none.
std::string KeptField(std::string_view block, std::string_view name) {
    return KeepableHeaderValue(net::HeaderValue(block, name));
}

// What one GET settles about the body as it arrives.
struct Request {
    net::Transfer* transfer = nullptr;
    files::PartialFile* file = nullptr;
    const FetchToFileArgs* args = nullptr;
    // The record of the kept bytes this request continues; null when it asks for the whole.
    const ResumeValidators* continued = nullptr;
    std::uint64_t rangeFrom = 0;     // the first byte asked for
    std::filesystem::path sideFile;  // empty for an anonymous partial file

    // Settled at the first body byte.
    bool bodyStarted = false;
    std::uint64_t base = 0;  // bytes in the file before this answer's body
    // The whole body's length: the answer's, else (for a 206) the one kept with the partial file.
    std::optional<std::uint64_t> length;
    std::optional<std::uint64_t> rangeBytes;  // the bytes a 206's range names
    std::string contentRange;
    std::string contentEncoding;
    ResumeValidators answer;  // the answer's own validators and length

    // Why the body was refused.
    long refusedStatus = 0;
    bool startOver = false;  // the asked range cannot be had (416, a 206 that does not fit)
    bool misfit = false;     // a 206 that does not fit a request for the whole body
    bool encoded = false;    // a body in a content coding nobody asked for
    std::error_code writeError;

    std::uint64_t received = 0;
};

// Drops the kept bytes and their record, for a transfer of the whole body.
bool StartOver(files::PartialFile& file, const std::filesystem::path& sideFile) {
    // The record goes first: it must never vouch for bytes of another answer.
    if (!sideFile.empty()) RemoveSideFile(sideFile);
    return file.size() == 0 || file.Truncate();
}

// Whether the kept `file` can be continued from `record`: it holds some bytes and no more than
// the whole body, a validator can ask for the rest, and a file that was complete (awaiting its
// name) still has the time it had then, so nothing edited it since.
bool Continuable(const files::PartialFile& file, const std::optional<ResumeValidators>& record) {
    if (file.size() == 0 || !record || record->Validator().empty()) return false;
    if (record->length && file.size() > *record->length) return false;
    if (!record->completeAt) return true;
    const std::optional<files::FileStatus> status = file.Status();
    return status && file.size() == record->length &&
           status->stamp.modifiedNs == *record->completeAt;
}

// Marks a 206 that cannot be trusted: a continuation starts over with a request for the whole
// body; a request for the whole body fails.
void RefusePartialAnswer(Request& request) {
    (request.rangeFrom > 0 ? request.startOver : request.misfit) = true;
}

// Settles, at the first byte of the final answer's body, whether the body is stored and where:
// after the kept bytes (a 206 that provably fits) or from the file's start (any other 2xx).
bool BeginBody(Request& request) {
    const long status = request.transfer->StatusCode();
    const std::string& headers = request.transfer->ResponseHeaders();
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
    request.contentEncoding = KeptField(headers, "content-encoding");
    if (!request.contentEncoding.empty() && request.contentEncoding != "identity") {
        request.encoded = true;
        return false;
    }
    ResumeValidators answer{.etag = KeptField(headers, "etag"),
                            .lastModified = KeptField(headers, "last-modified")};
    const std::optional<std::uint64_t> announced = request.transfer->AnnouncedLength();
    if (status == 206) {
        request.contentRange = KeptField(headers, "content-range");
        const std::optional<ContentRange> range = ParseContentRange(request.contentRange);
        if (range) answer.length = range->complete;
        // A range is only joined where it provably belongs: at the kept bytes' end, inside a
        // known whole (the answer's, else the kept one; both must agree), with a body as long
        // as the range when the answer says how long.
        const std::optional<std::uint64_t> total =
            answer.length || !request.continued ? answer.length : request.continued->length;
        const bool fits = range && range->first == request.rangeFrom && total &&
                          range->last < *total &&
                          (!announced || *announced == range->last - range->first + 1) &&
                          !(request.continued && request.continued->Contradicts(answer));
        if (!fits) {
            RefusePartialAnswer(request);
            return false;
        }
        request.base = request.rangeFrom;
        request.length = total;
        request.rangeBytes = range->last - range->first + 1;
    } else {
        answer.length = announced;
        request.base = 0;
        request.length = answer.length;
    }
    request.answer = answer;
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

// Takes the body's bytes as they arrive; false refuses them and ends the transfer.
bool OnBody(Request& request, std::span<const std::uint8_t> bytes) {
    if (request.args->stop.stop_requested()) return false;
    if (!request.bodyStarted && !BeginBody(request)) return false;
    // More than its range: the range did not tell where these bytes belong.
    if (request.rangeBytes && request.received + bytes.size() > *request.rangeBytes) {
        RefusePartialAnswer(request);
        return false;
    }
    if (!request.file->Write(reinterpret_cast<const char*>(bytes.data()), bytes.size())) {
        request.writeError = std::error_code(errno, std::generic_category());
        return false;
    }
    request.received += bytes.size();
    if (request.args->onProgress) {
        request.args->onProgress(request.base + request.received, request.length.value_or(0));
    }
    return true;
}

// The request every transfer of a FileTransfer makes, with its limits and trust.
net::TransferRequest BaseRequest(const std::string& url, long stallSeconds,
                                 std::uint32_t lowSpeedBytesPerSecond, std::stop_token stop) {
    return {.url = url,
            // What libcurl sends of its own accord, as every song request always sent.
            .headers = {"Accept: */*"},
            // The process's trust policy alone decides.
            .verifyPeer = false,
            .verifyHost = false,
            .userAgent = kUserAgent,
            .connectTimeout = kConnectTimeout,
            .stallTimeout = std::chrono::seconds(stallSeconds),
            .lowSpeedBytesPerSecond = std::max<std::uint32_t>(lowSpeedBytesPerSecond, 1),
            .maxBodyBytes = std::numeric_limits<std::size_t>::max(),
            .stop = std::move(stop)};
}

// Whether `request` got a 206 that fits and came whole, ending before the whole body, whose
// resource a validator names: the next range can then be asked for with If-Range.
bool EndsShortOfTheWhole(const Request& request, const net::TransferReport& report,
                         const files::PartialFile& file) {
    const ResumeValidators& validators = request.continued ? *request.continued : request.answer;
    return !report.failed && request.bodyStarted && request.rangeBytes &&
           request.received == *request.rangeBytes && request.length &&
           file.size() < *request.length && !validators.Validator().empty();
}

// Runs `transfer` to its end (or until it fails or is stopped).
void RunToEnd(net::Transfer& transfer) {
    if (!transfer.Send() || !transfer.ReceiveResponse()) return;
    transfer.TakeRest();
}

// Judges the complete body, lets beforeCommit finish it and renames it into place; the outcome
// and what it tells go into `result`. `vouching` is the record of the answers the kept file's
// bytes came from, null when none can vouch for them.
void PutInPlace(FetchResult& result, files::PartialFile& file, const FetchToFileArgs& args,
                const std::filesystem::path& sideFile, const ResumeValidators* vouching) {
    const std::string refusal =
        args.judgeBody ? args.judgeBody(result.contentType, file.Head(kJudgedHeadBytes))
                       : std::string();
    if (!refusal.empty()) {
        // Nothing of it is kept: the next call asks for the whole body again.
        result.outcome = FetchOutcome::Refused;
        result.detail = refusal;
        if (!sideFile.empty()) RemoveSideFile(sideFile);
        file.Discard();
        return;
    }
    // The record stays while beforeCommit works, naming the complete file's time: a later call
    // continues a file left as it was (by a stop, a crash) and starts over from one edited since.
    std::optional<files::FileStamp> unedited;
    if (vouching) {
        ResumeValidators complete = *vouching;
        complete.length = file.size();
        unedited = file.StampAgainstEdits();
        if (unedited) complete.completeAt = unedited->modifiedNs;
        if (!unedited || !WriteSideFile(sideFile, complete)) unedited.reset();
    }
    if (!unedited && !sideFile.empty()) RemoveSideFile(sideFile);
    // The file stays open, so a kept one stays locked until it has its name.
    const std::filesystem::path replacement =
        args.beforeCommit ? args.beforeCommit(file.path()) : std::filesystem::path();
    const std::filesystem::path& finished = replacement.empty() ? file.path() : replacement;
    struct stat status {};
    std::error_code fileError;
    constexpr auto kFlushed = files::PartialFile::Durability::Flushed;
    if (args.stop.stop_requested()) {
        // A stop during beforeCommit (tagging, say) may have left its work half done.
        result.outcome = FetchOutcome::Cancelled;
        if (!replacement.empty()) ::unlink(replacement.c_str());
    } else if (::lstat(finished.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        // beforeCommit removes a file the disk damaged: it is not the song.
        result.outcome = FetchOutcome::WriteFailed;
        result.fileError = std::make_error_code(std::errc::no_such_file_or_directory);
        result.detail = "the complete file is gone from " + finished.string();
        if (!replacement.empty()) ::unlink(replacement.c_str());
    } else if (!(replacement.empty()
                     ? file.Commit(args.destination, &fileError, args.replaceExisting, kFlushed)
                     : file.CommitReplacement(replacement, args.destination, &fileError,
                                              args.replaceExisting, kFlushed))) {
        const bool taken = !args.replaceExisting && fileError == std::errc::file_exists;
        result.outcome = taken ? FetchOutcome::DestinationExists : FetchOutcome::WriteFailed;
        result.fileError = fileError;
        result.detail = fileError.message();
    } else {
        result.outcome = FetchOutcome::Complete;
        result.fileBytes = static_cast<std::uint64_t>(status.st_size);
    }
    // Only a stopped file that beforeCommit left as it was stays vouched for; a song that has
    // its name, or a file gone, needs no record.
    const std::optional<files::FileStatus> left =
        result.outcome == FetchOutcome::Cancelled && unedited ? files::StatusAt(file.path())
                                                              : std::nullopt;
    if (unedited && !(left && left->regular && left->stamp == *unedited)) {
        RemoveSideFile(sideFile);
    }
}

}  // namespace

struct FileTransfer::Handles {
    // The FileTransfer's own connections, used by calls that bring no pool of theirs; null when
    // libcurl could not make one (each call then connects afresh).
    std::shared_ptr<const net::ConnectionPool> pool = net::ConnectionPool::Create();
};

FileTransfer::FileTransfer() : handles_(std::make_unique<Handles>()) {}

FileTransfer::~FileTransfer() = default;

FetchResult FileTransfer::FetchToFile(const FetchToFileArgs& args) {
    if (args.url.empty()) return {.outcome = FetchOutcome::EmptyAddress};
    if (!IsWebAddress(args.url)) return {.outcome = FetchOutcome::UnsupportedAddress};
    if (args.stop.stop_requested()) return {.outcome = FetchOutcome::Cancelled};

    const bool kept = !args.partialFile.empty();
    std::error_code fileError;
    std::optional<files::PartialFile> file =
        kept ? files::PartialFile::OpenKept(args.partialFile, &fileError)
             : files::PartialFile::Create(args.destination.parent_path(), &fileError);
    if (!file) {
        return {.outcome = FetchOutcome::WriteFailed,
                .fileError = fileError,
                .detail = fileError.message()};
    }
    const std::filesystem::path sideFile = kept ? SideFile(args.partialFile) : "";
    std::optional<ResumeValidators> record;
    if (kept) {
        record = ReadSideFile(sideFile);
        bool continuable = Continuable(*file, record);
        if (continuable && file->size() == record->length) {
            // Complete when an earlier call stopped before it had its name: its last byte is
            // asked for again, and the answer shows whether the resource is still the same.
            record->completeAt.reset();
            continuable = WriteSideFile(sideFile, *record) && file->Truncate(file->size() - 1);
        }
        if (!continuable) {
            record.reset();
            if (!StartOver(*file, sideFile)) {
                const std::error_code error(errno, std::generic_category());
                return {.outcome = FetchOutcome::WriteFailed,
                        .fileError = error,
                        .detail = error.message()};
            }
        }
    }

    FetchResult result;
    // Bounds and reports of this call's own, whatever the calling thread's scope says.
    net::TransferScope scope({.pool = args.pool ? args.pool : handles_->pool});
    Request request;
    net::TransferReport report;
    // A range that fits and ends short of the whole body is followed at once by a request for the
    // next; a continuation the server cannot give is followed by one request for the whole body.
    bool wholeAsked = false;
    for (int answers = 1;; ++answers) {
        net::TransferRequest get =
            BaseRequest(args.url, args.stallSeconds.value_or(kDefaultStallSeconds),
                        args.lowSpeedBytesPerSecond, args.stop);
        get.receiveBufferBytes = kBufferBytes;
        request = Request{.file = &*file, .args = &args, .sideFile = sideFile};
        if (record) {
            request.continued = &*record;
            request.rangeFrom = file->size();
            get.headers.push_back("Range: bytes=" + std::to_string(request.rangeFrom) + "-");
            get.headers.push_back("If-Range: " + record->Validator());
        } else {
            wholeAsked = true;
        }
        get.bodySink = [&request](std::span<const std::uint8_t> bytes) {
            return OnBody(request, bytes);
        };
        {
            net::Transfer transfer(std::move(get));
            request.transfer = &transfer;
            RunToEnd(transfer);
            request.transfer = nullptr;
            result.httpStatus = transfer.LastStatusCode();
        }
        report = scope.LastReport();
        result.bytes += request.received;
        if (args.stop.stop_requested()) break;
        const bool unsatisfiable = !report.failed && result.httpStatus == 416 &&
                                   request.rangeFrom > 0 && !request.bodyStarted;
        // A 206 that ended cleanly short of its range did not tell where its bytes belong.
        if (!report.failed && request.rangeBytes && request.received != *request.rangeBytes) {
            RefusePartialAnswer(request);
        }
        if (request.startOver || unsatisfiable) {
            record.reset();
            if (!StartOver(*file, sideFile)) {
                request.writeError = std::error_code(errno, std::generic_category());
                break;
            }
            // The whole body was asked for once already: its ranges do not fit each other.
            if (wholeAsked) {
                request.misfit = true;
                break;
            }
            continue;
        }
        if (!EndsShortOfTheWhole(request, report, *file) || answers == kMaxAnswersPerCall) break;
        // A range came for the whole body: its validators name the resource from here.
        if (!record) {
            record = request.answer;
            record->length = request.length;
        }
    }
    result.retryAfter = std::string(net::HeaderValue(report.headers, "retry-after").substr(0, 64));
    result.contentType = std::string(net::HeaderValue(report.headers, "content-type"));
    result.certificateFailed = report.certificateFailed;

    if (args.stop.stop_requested()) {
        result.outcome = FetchOutcome::Cancelled;
    } else if (request.refusedStatus != 0) {
        result.outcome = FetchOutcome::HttpStatus;
        result.httpStatus = request.refusedStatus;
    } else if (request.writeError) {
        result.outcome = FetchOutcome::WriteFailed;
        result.fileError = request.writeError;
        result.detail = request.writeError.message();
    } else if (request.encoded) {
        result.outcome = FetchOutcome::TransferFailed;
        result.transport = TransportFailure::UnaskedContentCoding;
        result.detail =
            "a body in a content coding that was not asked for: " + request.contentEncoding;
    } else if (request.misfit) {
        result.outcome = FetchOutcome::TransferFailed;
        result.transport = TransportFailure::RangeMisfit;
        result.detail = "a partial answer that does not fit the request";
        if (!request.contentRange.empty()) result.detail += ": " + request.contentRange;
    } else if (report.failed) {
        result.outcome = FetchOutcome::TransferFailed;
        result.transport = report.failure;
        result.detail = report.error.empty() ? "libcurl failed" : report.error;
    } else if (!IsSuccess(result.httpStatus)) {
        result.outcome = FetchOutcome::HttpStatus;
    } else if (!request.bodyStarted) {
        result.outcome = FetchOutcome::EmptyBody;
    } else if (request.length && file->size() != *request.length) {
        // A 206 that ended cleanly before the end of the whole body and could not be followed
        // by the next range in this call; the next call goes on.
        result.outcome = FetchOutcome::TransferFailed;
        result.transport = TransportFailure::EndedEarly;
        result.detail = "the answer ended at byte " + std::to_string(file->size()) + " of " +
                        std::to_string(*request.length);
    } else {
        const ResumeValidators& answers = request.continued ? *request.continued : request.answer;
        PutInPlace(result, *file, args, sideFile,
                   kept && !answers.Validator().empty() ? &answers : nullptr);
    }
    // No hidden file stays for answers that gave no byte of the song.
    if (kept && !file->path().empty() && file->size() == 0) {
        RemoveSideFile(sideFile);
        file->Discard();
    }
    result.resumable = kept && result.outcome != FetchOutcome::Complete &&
                       result.outcome != FetchOutcome::Refused && !file->path().empty() &&
                       Continuable(*file, ReadSideFile(sideFile));
    return result;
}

std::optional<std::uint64_t> FileTransfer::AnnouncedSize(
    const std::string& url, std::stop_token stop, std::shared_ptr<const net::ConnectionPool> pool) {
    if (!IsWebAddress(url) || stop.stop_requested()) return std::nullopt;
    net::TransferScope scope({.pool = pool ? pool : handles_->pool});
    net::TransferRequest head = BaseRequest(url, kDefaultStallSeconds, 1, stop);
    head.method = "HEAD";
    std::optional<std::uint64_t> length;
    {
        net::Transfer transfer(std::move(head));
        RunToEnd(transfer);
        length = transfer.AnnouncedLength();
    }
    const net::TransferReport& report = scope.LastReport();
    if (stop.stop_requested() || report.failed || !IsSuccess(report.status)) return std::nullopt;
    return length;
}

std::filesystem::path FileTransfer::SideFile(const std::filesystem::path& partialFile) {
    return SideFilePath(partialFile);
}

void FileTransfer::RemoveStalePartials(const std::filesystem::path& folder, std::string_view suffix,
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
    const auto removableKind = [](const struct stat& status) {
        return S_ISREG(status.st_mode) || S_ISLNK(status.st_mode);
    };
    // All are judged before any goes, so that a side file is never judged without the partial
    // file it goes with.
    std::vector<std::filesystem::path> stale;
    for (const std::filesystem::path& path : candidates) {
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0) continue;
        // A side file goes with its partial file, whose time says when the download last moved
        // (the side file is written once, when the download starts); alone, by its own time.
        std::time_t written = status.st_mtime;
        if (path.filename().string().ends_with(sideSuffix)) {
            std::string partial = path.string();
            partial.resize(partial.size() - (sideSuffix.size() - suffix.size()));
            struct stat partialStatus {};
            if (::lstat(partial.c_str(), &partialStatus) == 0 && removableKind(partialStatus)) {
                written = partialStatus.st_mtime;
            }
        }
        if (removableKind(status) && status.st_uid == ::geteuid() && written < cutoff) {
            stale.push_back(path);
        }
    }
    for (const std::filesystem::path& path : stale) ::unlink(path.c_str());
}

}  // namespace net
