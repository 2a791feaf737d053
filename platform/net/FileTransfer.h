#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/net/ConnectionPool.h"
#include "platform/net/TransferPolicy.h"

namespace net {

enum class FetchOutcome {
    Complete,            // the whole body is in place under the destination's name
    EmptyAddress,        // nothing to fetch
    UnsupportedAddress,  // not an http or https address
    TransferFailed,      // no answer, a broken or stalled transfer, a refused redirect, ...
    HttpStatus,          // the server answered with a status other than 2xx
    EmptyBody,           // the server answered 2xx without a single byte
    WriteFailed,         // the file could not be made, written or renamed into place
    DestinationExists,   // replaceExisting was false and a file of the destination's name stood
                         // there when the complete body was to be put in place
    Cancelled,           // the stop token was triggered
    Refused,             // judgeBody refused the complete body; `detail` says why
};

struct FetchResult {
    FetchOutcome outcome = FetchOutcome::TransferFailed;
    long httpStatus = 0;          // the final answer's status, 0 when none came
    std::uint64_t bytes = 0;      // body bytes received by this call (a continuation's only)
    std::uint64_t fileBytes = 0;  // the size of the file put in place; 0 unless Complete
    // What failed: in the transport (TransferFailed), or in the file system (WriteFailed).
    TransportFailure transport = TransportFailure::None;
    std::error_code fileError;
    // libcurl's or the system's reason (English), or judgeBody's text (Refused); may be empty.
    std::string detail;
    std::string retryAfter;   // the final answer's Retry-After value, as sent; empty when none
    std::string contentType;  // the final answer's Content-Type, trimmed; empty when none
    bool certificateFailed = false;  // the peer's certificate or host name was refused
    // After this call the kept partial file and a side file vouching for its bytes stay, so the
    // next call continues from them (after a stop or a failure once an answer with a validator
    // gave bytes); false when Complete or Refused, and when nothing is kept.
    bool resumable = false;
};

struct FetchToFileArgs {
    std::string url;  // sent as given; only http and https, also in redirects
    // Where the body ends up. Its folder must exist: the body streams into a hidden file there
    // that is renamed into place only when complete and 2xx; an earlier file of that name is
    // replaced then (see replaceExisting), and left untouched by every failure.
    std::filesystem::path destination;
    std::stop_token stop;  // aborts the transfer promptly, also while connecting
    // Called on the calling thread as bytes arrive: `received` counts the bytes in the partial
    // file (a continuation starts at what an earlier call left), `total` the whole body, 0 while
    // unknown. `received` goes back when the server makes the download start over.
    std::function<void(std::uint64_t received, std::uint64_t total)> onProgress;
    // The transfer is abandoned when fewer than one byte a second arrive for this long
    // (default 30).
    std::optional<long> stallSeconds;
    // The bytes a second that count as moving for stallSeconds (default 1).
    std::uint32_t lowSpeedBytesPerSecond = 1;
    // A hidden file in the destination's folder that keeps the bytes of a transfer that breaks
    // off or is stopped, with a side file SideFile(partialFile) holding the first answer's
    // validators, so that a later call continues it (Range and If-Range) instead of starting
    // over (see FetchResult::resumable). Both stay on disk after every failure and stop that
    // leaves bytes in the file (an empty one goes, with its side file), and are gone once the
    // download is complete. The side file stays until the song has its name,
    // while beforeCommit works too: a complete file that a stop (or a crash) left there is
    // finished by the next call, which asks for its last byte again, unless beforeCommit changed
    // it (the next call then starts over). The caller names them after the song with
    // PartialFileName and sweeps old ones with RemoveStalePartials. The file is locked from its
    // opening until the song has its name, so a second caller of the same name fails
    // (WriteFailed) instead of taking it over. A link or other odd thing at either name is never
    // followed: it is removed and the download starts from zero. Empty: an anonymous hidden
    // file, removed by every failure and stop.
    std::filesystem::path partialFile;
    // Called on the calling thread once the body is complete and of its whole length, before
    // beforeCommit, with the Content-Type of the answer that completed it (as sent, trimmed, may
    // be empty) and the complete file's first bytes (up to 1024, fewer when the file is shorter).
    // A non-empty return refuses the body: the fetch ends Refused with that text as `detail`,
    // nothing is put in place (the destination stays untouched) and the partial file and its
    // side file are removed, so the next call asks for the whole body again. Empty: every body
    // is accepted. Must not throw.
    std::function<std::string(std::string_view contentType, std::string_view head)> judgeBody;
    // Called on the calling thread with the complete partial file, still open and locked, before
    // it is renamed into place (to write tags, say). It may edit the file in place, or write the
    // finished song to a new file of its own under a fresh hidden name in the same folder and
    // return that file's path: that file is then put in place instead, and the partial file
    // removed after. An empty path puts the partial file itself in place. A file it finds
    // damaged it removes: the fetch then fails (WriteFailed). A stop requested by its end makes
    // the fetch Cancelled, nothing put in place and the returned file removed; the kept partial
    // file is continued by the next call only if it left it as it was. fileBytes is measured on
    // what is put in place. Must not throw.
    std::function<std::filesystem::path(const std::filesystem::path& completeFile)> beforeCommit;
    // When false, a file of the destination's name standing there at the rename ends the fetch
    // with FetchOutcome::DestinationExists instead of being replaced (the complete download is then
    // dropped).
    bool replaceExisting = true;
    // Shared with the run's other transfers: the call borrows one of the pool's multi handles
    // with the connections earlier transfers left open (and gives it back at its end), and uses
    // the pool's DNS answers and TLS sessions. Null: the FileTransfer's own connections. Must
    // outlive the call.
    std::shared_ptr<const net::ConnectionPool> pool;
};

// One whole-resource GET at a time on the transport of Transfer.h, streamed to disk as it arrives:
// memory stays flat whatever the size. A
// connection must be made within 15 s. A transfer with a kept partial file continues what an
// earlier one left when the first answer gave a strong validator and the server answers the
// range: a 206 that provably fits is appended (it starts at the kept bytes' end, its total is
// known from it or from the first answer and agrees with both, and exactly its range's bytes
// come); a 200 (Range ignored, or If-Range saw a changed resource) starts the file over; a 416
// or any other 206 (wrong start or total, no total known, another ETag, more or fewer bytes than
// its range) drops the kept bytes and asks once more for the whole resource, in the same call.
// A 206 that fits but ends before the whole body (a server that caps its ranges, even one asked
// for the whole) is followed at once by a request for the next range, in the same call, while
// each answer fits and adds bytes and a strong validator names the resource (at most 100000
// answers a call).
// The song is Complete only when the file ends at the whole body's length; one of unknown length
// only from a whole 200 that ended cleanly. The complete file's bytes, and then its new name,
// are flushed to the disk before the call returns Complete.
// Certificates are checked as the process's net::TrustPolicy says (by default not at all, as
// the request routines do); redirects are followed between http and https only. Connections are
// kept between fetches of the same FileTransfer. Use from one thread at a time; the stop token may
// be triggered from any thread.
class FileTransfer {
public:
    FileTransfer();
    ~FileTransfer();
    FileTransfer(const FileTransfer&) = delete;
    FileTransfer& operator=(const FileTransfer&) = delete;

    FetchResult FetchToFile(const FetchToFileArgs& args);

    // The size a HEAD request to `url` announces (redirects followed, http and https only): its
    // Content-Length when the final answer is 2xx and gives one; nullopt otherwise, on a failure
    // or a stop. Same connections, time limits and trust as FetchToFile.
    std::optional<std::uint64_t> AnnouncedSize(
        const std::string& url, std::stop_token stop,
        std::shared_ptr<const net::ConnectionPool> pool = nullptr);

    // The side file that keeps the validators of the kept partial file `partialFile`.
    static std::filesystem::path SideFile(const std::filesystem::path& partialFile);

    // Removes the kept partial files in `folder` (not below) last written more than `age` ago,
    // with their side files, which are aged by their partial file's time (a side file without
    // its partial file by its own): only names that are hidden (a leading '.' and at least one more
    // character) and end in `suffix` (".m4a.part", say) or in `suffix` + ".meta", and only
    // regular files or symbolic links (the link itself) of this user. Every other file stays.
    // Errors are ignored: what cannot be removed stays.
    static void RemoveStalePartials(const std::filesystem::path& folder, std::string_view suffix,
                                    std::chrono::hours age = std::chrono::hours(24 * 7));

private:
    struct Handles;
    std::unique_ptr<Handles> handles_;
};

}  // namespace net
