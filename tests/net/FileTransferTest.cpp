/*
 * Runs `net::FileTransfer` against a loopback `httplib` server whose routes each stand for one
 * kind of answer: a whole song, a redirect, a redirect to a file URL, a chunked body, an HTML
 * page, a 404, an empty body, a cut-off body and a stalled one. Each test downloads into a fresh
 * temporary folder and checks the returned outcome, status and byte counts, then lists the folder
 * to see what was left behind. The tests cover finished downloads, failures that must keep an
 * earlier file, stops and stalls, the `replaceExisting`, `judgeBody` and `beforeCommit` hooks,
 * `AnnouncedSize`, and connection reuse through a `ConnectionPool`. `SetUp` starts the server on
 * its own thread; `TearDown` must release any stalled handler before stopping it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include <httplib.h>
#include <stdlib.h>

#include "platform/files/PartialFile.h"
#include "platform/net/ConnectionPool.h"
#include "platform/net/FileTransfer.h"
#include "tests/support/HttpServer.h"

namespace fs = std::filesystem;
using Outcome = net::FetchOutcome;

namespace {

// Deterministic bytes, so a test can rebuild the expected body from its size alone: byte i is
// (i*131+7)%251, giving 7, 138, 18 for i = 0, 1, 2.
std::string Pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + 7) % 251);
    return bytes;
}

// A loopback HTTP server with the answers the downloader must tell apart.
class FileTransferTest : public ::testing::Test {
protected:
    void SetUp() override {
        // `mkdtemp` replaces the trailing XXXXXX in the buffer and creates the folder; a null
        // result stops `SetUp` before any test uses `folder_`.
        std::string pattern = (fs::temp_directory_path() / "download-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;

        server_.Get("/song", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(Pattern(300000), "audio/mp4");
        });
        server_.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
            // A relative redirect, so `/moved` must yield the same 300000 bytes as `/song`.
            res.set_redirect("/song");
        });
        server_.Get("/to-file", [](const httplib::Request&, httplib::Response& res) {
            // A redirect to another scheme, which the downloader must not follow; the tests expect
            // `TransferFailed` with status 302.
            res.set_redirect("file:///etc/passwd");
        });
        server_.Get("/port", [](const httplib::Request& req, httplib::Response& res) {
            // Reports the client's port, so two downloads that see the same number came over the
            // same connection.
            res.set_content(std::to_string(req.remote_port), "text/plain");
        });
        server_.Get("/chunked", [](const httplib::Request&, httplib::Response& res) {
            // Sent chunked, so no Content-Length announces its size.
            res.set_chunked_content_provider("audio/mp4", [](std::size_t, httplib::DataSink& sink) {
                sink.write("abc", 3);
                sink.done();
                return true;
            });
        });
        server_.Get("/page", [](const httplib::Request&, httplib::Response& res) {
            // An HTML error page under status 200, for the judge to refuse by its type and
            // content.
            res.set_content("<html>403 Forbidden</html>", "text/html; charset=utf-8");
        });
        server_.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("not here", "text/plain");
        });
        server_.Get("/empty", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("", "audio/mp4");
        });
        server_.Get("/cut", [](const httplib::Request&, httplib::Response& res) {
            // Promises 1000 bytes, sends 100 and closes.
            res.set_content_provider(1000, "audio/mp4",
                                     [](std::size_t, std::size_t, httplib::DataSink& sink) {
                                         sink.write(std::string(100, 'x').data(), 100);
                                         // Returning false after 100 of the promised 1000 bytes
                                         // makes the server end the connection short.
                                         return false;
                                     });
        });
        server_.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
            // Sends a first piece, then nothing until the test ends.
            res.set_content_provider(
                1000000, "audio/mp4",
                [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    // Sends 1000 bytes, then blocks on `released_` until `TearDown` sets
                    // `released`, and only then ends the connection.
                    if (offset == 0) return sink.write(std::string(1000, 'y').data(), 1000);
                    std::unique_lock lock(mutex_);
                    released_.wait(lock, [this] { return released; });
                    return false;
                });
        });
        // Any free loopback port; 0 or less means binding failed.
        port_ = server_.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        testsupport::PrepareServerLibraryForThreads();
        // Waiting for `is_running` keeps the first request from reaching a port that is not yet
        // listening.
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::yield();
    }

    void TearDown() override {
        {
            // The flag is set under the lock and then notified, so no `/stall` handler is still
            // blocked when the server stops and its thread is joined.
            std::lock_guard lock(mutex_);
            released = true;
        }
        released_.notify_all();
        server_.stop();
        thread_.join();
        fs::remove_all(folder_);
    }

    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    static std::string Read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        // A missing file reads as an empty string, since the stream then yields no characters.
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Sorted names, dot-files included, so a leftover hidden partial or temporary file shows up in
    // the comparison.
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path folder_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable released_;
    bool released = false;
};

TEST_F(FileTransferTest, StreamsTheBodyIntoPlaceReportingProgress) {
    net::FileTransfer downloader;
    std::uint64_t lastReceived = 0;
    std::uint64_t lastTotal = 0;
    int reports = 0;
    for (const char* path : {"/song", "/moved"}) {
        // `path + 1` skips the leading slash: "/song" becomes "song.m4a".
        const fs::path target = folder_ / (std::string(path + 1) + ".m4a");
        const auto result = downloader.FetchToFile({
            .url = Url(path),
            .destination = target,
            .onProgress =
                [&](std::uint64_t received, std::uint64_t total) {
                    // Progress must never go back within one download; `lastReceived` is reset
                    // between the two downloads.
                    EXPECT_GE(received, lastReceived);
                    lastReceived = received;
                    lastTotal = total;
                    ++reports;
                },
        });
        EXPECT_EQ(result.outcome, Outcome::Complete) << path << " " << result.detail;
        EXPECT_EQ(result.httpStatus, 200);
        EXPECT_EQ(result.bytes, 300000u);
        EXPECT_EQ(Read(target), Pattern(300000)) << path;
        // The last report gives the whole body and the total from Content-Length.
        EXPECT_EQ(lastReceived, 300000u);
        EXPECT_EQ(lastTotal, 300000u);
        lastReceived = 0;
    }
    // 300000 bytes arrive in several reads, so more than one report is expected across the two
    // downloads.
    EXPECT_GT(reports, 1);
    EXPECT_EQ(Entries(), (std::vector<std::string>{"moved.m4a", "song.m4a"}));
}

// A kept partial file stays only for an answer that gave bytes of the song, and then without a
// record when the answer gave no validator.
TEST_F(FileTransferTest, EveryFailureLeavesNoFileAndKeepsAnEarlierOne) {
    const fs::path target = folder_ / "song1.m4a";
    // An earlier download that every failing case must leave byte for byte.
    std::ofstream(target, std::ios::binary) << "earlier good download";
    struct Case {
        std::string url;
        Outcome outcome;
        long status;
        bool bytesCame = false;
    } cases[] = {
        {"", Outcome::EmptyAddress, 0},
        {"file:///etc/passwd", Outcome::UnsupportedAddress, 0},
        {"ftp://127.0.0.1/x", Outcome::UnsupportedAddress, 0},
        {"javascript:alert(1)", Outcome::UnsupportedAddress, 0},
        {Url("/missing"), Outcome::HttpStatus, 404},
        {Url("/empty"), Outcome::EmptyBody, 200},
        {Url("/cut"), Outcome::TransferFailed, 200, true},
        {Url("/to-file"), Outcome::TransferFailed, 302},
        {"http://127.0.0.1:1/refused", Outcome::TransferFailed, 0},
    };
    net::FileTransfer downloader;
    // Each case runs twice: without a partial file (empty path) and with a named one.
    for (const fs::path& partial : {fs::path(), folder_ / ".share1.m4a.part"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.url + " " + partial.string());
            const auto result = downloader.FetchToFile(
                {.url = c.url, .destination = target, .partialFile = partial});
            EXPECT_EQ(result.outcome, c.outcome) << result.detail;
            EXPECT_EQ(result.httpStatus, c.status);
            EXPECT_FALSE(result.resumable);
            EXPECT_EQ(Read(target), "earlier good download");
            std::vector<std::string> left{"song1.m4a"};
            // Only `/cut` delivered body bytes, and only with a partial path is a file kept;
            // ".share1.m4a.part" sorts before "song1.m4a" because '.' comes before 's'.
            if (c.bytesCame && !partial.empty()) left.insert(left.begin(), ".share1.m4a.part");
            EXPECT_EQ(Entries(), left);
        }
    }
}

TEST_F(FileTransferTest, AFileThatCannotBeWrittenIsAFailure) {
    net::FileTransfer downloader;
    // The destination's parent folder does not exist, so nothing can be written and the detail
    // says why.
    const auto missingFolder =
        downloader.FetchToFile({.url = Url("/song"), .destination = folder_ / "no" / "x.m4a"});
    EXPECT_EQ(missingFolder.outcome, Outcome::WriteFailed);
    EXPECT_FALSE(missingFolder.detail.empty());

    fs::create_directory(folder_ / "taken1.m4a");
    const auto folderInTheWay =
        downloader.FetchToFile({.url = Url("/song"), .destination = folder_ / "taken1.m4a"});
    EXPECT_EQ(folderInTheWay.outcome, Outcome::WriteFailed);
    // A folder standing at the destination is left alone, and no temporary file remains beside it.
    EXPECT_EQ(Entries(), std::vector<std::string>{"taken1.m4a"});
}

TEST_F(FileTransferTest, StopAbortsAStalledTransferAndRemovesThePartialFile) {
    net::FileTransfer downloader;
    // The progress callback runs in this thread inside `FetchToFile`; the stop comes from a second
    // thread while the transfer waits on the stalled server, and `joinable` keeps it to one
    // thread.
    std::stop_source stop;
    std::thread stopper;
    const auto result = downloader.FetchToFile({
        .url = Url("/stall"),
        .destination = folder_ / "song1.m4a",
        .stop = stop.get_token(),
        .onProgress =
            [&](std::uint64_t received, std::uint64_t) {
                // Stop from another thread once the transfer has started and stalls.
                if (received > 0 && !stopper.joinable()) {
                    stopper = std::thread([&] { stop.request_stop(); });
                }
            },
    });
    // The stopper captures locals by reference, so it is joined before they go out of scope.
    stopper.join();
    EXPECT_EQ(result.outcome, Outcome::Cancelled);
    // Exactly the first 1000-byte piece arrived before the stop.
    EXPECT_EQ(result.bytes, 1000u);
    EXPECT_TRUE(Entries().empty());

    // A token that is already stopped cancels before anything is written.
    const auto already = downloader.FetchToFile(
        {.url = Url("/song"), .destination = folder_ / "x.m4a", .stop = stop.get_token()});
    EXPECT_EQ(already.outcome, Outcome::Cancelled);
    EXPECT_TRUE(Entries().empty());
}

TEST_F(FileTransferTest, AStalledTransferIsAbandoned) {
    net::FileTransfer downloader;
    // With one second allowed without data, the stalled body is given up as a failed transfer and
    // its partial file removed.
    const auto result = downloader.FetchToFile(
        {.url = Url("/stall"), .destination = folder_ / "song1.m4a", .stallSeconds = 1});
    EXPECT_EQ(result.outcome, Outcome::TransferFailed);
    EXPECT_TRUE(Entries().empty());
}

TEST_F(FileTransferTest, AStandingFileIsReplacedOnlyWhenAllowed) {
    const fs::path target = folder_ / "song1.m4a";
    net::FileTransfer downloader;
    for (const fs::path& partial : {fs::path(), folder_ / ".share1.m4a.part"}) {
        std::ofstream(target, std::ios::binary) << "earlier";
        // `replaceExisting = false` refuses a standing file before any download: no file bytes,
        // earlier content kept, no partial left.
        const auto kept = downloader.FetchToFile({.url = Url("/song"),
                                                  .destination = target,
                                                  .partialFile = partial,
                                                  .replaceExisting = false});
        EXPECT_EQ(kept.outcome, Outcome::DestinationExists) << partial;
        EXPECT_EQ(kept.fileBytes, 0u);
        EXPECT_EQ(Read(target), "earlier");
        EXPECT_EQ(Entries(), std::vector<std::string>{"song1.m4a"}) << partial;

        // Without that flag the standing file is replaced.
        const auto replaced = downloader.FetchToFile(
            {.url = Url("/song"), .destination = target, .partialFile = partial});
        EXPECT_EQ(replaced.outcome, Outcome::Complete) << partial;
        EXPECT_EQ(Read(target), Pattern(300000));
        EXPECT_EQ(Entries(), std::vector<std::string>{"song1.m4a"}) << partial;
    }
}

// beforeCommit sees the complete file, still locked, under its hidden name; it edits it in place
// or hands back a finished file of its own, and what is put in place is what it left.
TEST_F(FileTransferTest, TheCompleteFileIsHandedOverBeforeItTakesItsName) {
    const fs::path target = folder_ / "song1.m4a";
    net::FileTransfer downloader;
    for (const fs::path& partial : {fs::path(), folder_ / ".share1.m4a.part"}) {
        for (const bool inPlace : {true, false}) {
            SCOPED_TRACE(partial.string() + (inPlace ? " edited in place" : " replaced"));
            int calls = 0;
            const auto result = downloader.FetchToFile({
                .url = Url("/song"),
                .destination = target,
                .partialFile = partial,
                .beforeCommit = [&](const fs::path& complete) -> fs::path {
                    ++calls;
                    // The complete file lies in the destination's folder under another name, and
                    // the destination does not exist yet.
                    EXPECT_EQ(complete.parent_path(), folder_);
                    EXPECT_NE(complete, target);
                    EXPECT_FALSE(fs::exists(target));
                    if (!partial.empty()) {
                        // With a partial path, the complete file is the partial file itself.
                        EXPECT_EQ(complete, partial);
                        // No validator came, so no record vouches for the bytes.
                        EXPECT_FALSE(fs::exists(net::FileTransfer::SideFile(partial)));
                        // Another process's download of the same song must not take it over.
                        std::error_code error;
                        // While the transfer still holds the kept file, opening it fails as busy.
                        EXPECT_FALSE(files::PartialFile::OpenKept(partial, &error));
                        EXPECT_EQ(error, std::errc::device_or_resource_busy);
                    }
                    EXPECT_EQ(Read(complete), Pattern(300000));
                    // Appending and returning an empty path keeps the edited file as the one to
                    // put in place.
                    if (inPlace) {
                        std::ofstream(complete, std::ios::binary | std::ios::app) << "TAGS";
                        return {};
                    }
                    // Otherwise a new file is written and returned, and that file takes the
                    // destination name.
                    const fs::path tagged = folder_ / ".tagged";
                    std::ofstream(tagged, std::ios::binary) << Read(complete) << "TAGS";
                    return tagged;
                },
            });
            EXPECT_EQ(result.outcome, Outcome::Complete) << result.detail;
            EXPECT_EQ(calls, 1);
            EXPECT_EQ(result.bytes, 300000u);
            // `bytes` counts what came over the network (300000); `fileBytes` counts what was put
            // in place, 300000 plus the 4 bytes of "TAGS".
            EXPECT_EQ(result.fileBytes, 300004u);
            EXPECT_EQ(Read(target), Pattern(300000) + "TAGS");
            // Neither the partial file nor `.tagged` remains beside the destination.
            EXPECT_EQ(Entries(), std::vector<std::string>{"song1.m4a"});
            // Removed so the next iteration's check that the destination does not exist yet holds.
            fs::remove(target);
        }
    }
}

// A file beforeCommit found damaged and removed, or a link it handed back, is never put in place.
TEST_F(FileTransferTest, AFileBeforeCommitDoesNotVouchForIsNotPutInPlace) {
    const fs::path target = folder_ / "song1.m4a";
    const fs::path outside = folder_ / "outside";
    std::ofstream(outside, std::ios::binary) << "not the song";
    net::FileTransfer downloader;
    for (const fs::path& partial : {fs::path(), folder_ / ".share1.m4a.part"}) {
        for (const bool removed : {true, false}) {
            SCOPED_TRACE(partial.string() + (removed ? " removed" : " a link handed back"));
            const auto result = downloader.FetchToFile({
                .url = Url("/song"),
                .destination = target,
                .partialFile = partial,
                .beforeCommit = [&](const fs::path& complete) -> fs::path {
                    // Removing the complete file leaves nothing to put in place, which counts as a
                    // write failure.
                    if (removed) {
                        fs::remove(complete);
                        return {};
                    }
                    // A symbolic link is handed back; the checks below show it is removed, not
                    // followed, and `outside` keeps its content.
                    fs::create_symlink(outside, folder_ / ".tagged");
                    return folder_ / ".tagged";
                },
            });
            EXPECT_EQ(result.outcome, Outcome::WriteFailed);
            EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
            EXPECT_FALSE(fs::exists(fs::symlink_status(folder_ / ".tagged")));
            EXPECT_EQ(Read(outside), "not the song");
            // `fs::remove` returns false without throwing if the partial is already gone, as in
            // the removed case.
            if (!partial.empty()) fs::remove(partial);
            EXPECT_EQ(Entries(), std::vector<std::string>{"outside"});
        }
    }
}

// A stop that comes while the complete song is edited (tagged, say) puts nothing in place: the
// edit may be half done.
TEST_F(FileTransferTest, AStopDuringBeforeCommitPutsNothingInPlace) {
    const fs::path target = folder_ / "song1.m4a";
    net::FileTransfer downloader;
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "a new file handed back" : "edited in place");
        std::stop_source stop;
        const auto result = downloader.FetchToFile({
            .url = Url("/song"),
            .destination = target,
            .stop = stop.get_token(),
            .partialFile = folder_ / ".share1.m4a.part",
            .beforeCommit = [&](const fs::path&) -> fs::path {
                // The stop comes inside the hook, after the download finished; either way nothing
                // takes the name and no `.tagged` is left.
                stop.request_stop();
                if (!replaced) return {};
                std::ofstream(folder_ / ".tagged", std::ios::binary) << "half tagged";
                return folder_ / ".tagged";
            },
        });
        EXPECT_EQ(result.outcome, Outcome::Cancelled);
        EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
        EXPECT_FALSE(fs::exists(fs::symlink_status(folder_ / ".tagged")));
    }
}

// The judge sees the complete body's type and first bytes before anything else; a body it
// refuses takes no name, leaves the standing file as it was and leaves nothing behind.
TEST_F(FileTransferTest, ABodyTheJudgeRefusesIsNeitherPutInPlaceNorKept) {
    const fs::path target = folder_ / "song1.m4a";
    struct Case {
        const char* path;
        bool refuse;
        std::string type;
        std::string head;
    } cases[] = {
        {"/page", true, "text/html; charset=utf-8", "<html>403 Forbidden</html>"},
        {"/song", true, "audio/mp4", Pattern(1024)},
        {"/song", false, "audio/mp4", Pattern(1024)},
    };
    net::FileTransfer downloader;
    for (const fs::path& partial : {fs::path(), folder_ / ".share1.m4a.part"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.path) + (c.refuse ? " refused " : " accepted ") +
                         partial.string());
            std::ofstream(target, std::ios::binary) << "earlier good download";
            // Counts judge calls and records whether `beforeCommit` ran, so the test can see the
            // judge runs once and before the commit hook.
            int judged = 0;
            bool committed = false;
            const auto result = downloader.FetchToFile({
                .url = Url(c.path),
                .destination = target,
                .partialFile = partial,
                .judgeBody = [&](std::string_view type, std::string_view head) -> std::string {
                    ++judged;
                    EXPECT_EQ(type, c.type);
                    EXPECT_TRUE(head == c.head) << head.size();
                    return c.refuse ? "not a song" : "";
                },
                .beforeCommit = [&](const fs::path&) -> fs::path {
                    committed = true;
                    return {};
                },
            });
            EXPECT_EQ(judged, 1);
            EXPECT_EQ(result.contentType, c.type);
            // `beforeCommit` runs only for an accepted body.
            EXPECT_EQ(committed, !c.refuse);
            if (c.refuse) {
                EXPECT_EQ(result.outcome, Outcome::Refused);
                EXPECT_EQ(result.detail, "not a song");
                EXPECT_EQ(result.fileBytes, 0u);
                EXPECT_EQ(Read(target), "earlier good download");
            } else {
                EXPECT_EQ(result.outcome, Outcome::Complete) << result.detail;
                EXPECT_EQ(Read(target), Pattern(300000));
            }
            EXPECT_EQ(Entries(), std::vector<std::string>{"song1.m4a"});
        }
    }
}

// `AnnouncedSize` is the Content-Length of a successful HEAD after redirects: 0 for `/empty`, none
// for a chunked body, an error status, a file redirect, an unsupported or empty address, or a
// refused connection.
TEST_F(FileTransferTest, AnnouncedSizeIsTheContentLengthOfASuccessfulHead) {
    struct Case {
        std::string url;
        std::optional<std::uint64_t> size;
    } cases[] = {
        {Url("/song"), 300000},
        {Url("/moved"), 300000},
        {Url("/empty"), 0},
        {Url("/chunked"), std::nullopt},
        {Url("/missing"), std::nullopt},
        {Url("/to-file"), std::nullopt},
        {"file:///etc/passwd", std::nullopt},
        {"", std::nullopt},
        {"http://127.0.0.1:1/refused", std::nullopt},
    };
    net::FileTransfer downloader;
    for (const Case& c : cases) {
        EXPECT_EQ(downloader.AnnouncedSize(c.url, {}), c.size) << c.url;
    }
    // A token stopped beforehand yields no size.
    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(downloader.AnnouncedSize(Url("/song"), stop.get_token()), std::nullopt);
    // The handle is fit for a download after a HEAD.
    const auto result =
        downloader.FetchToFile({.url = Url("/song"), .destination = folder_ / "song1.m4a"});
    // The same downloader that sent these HEAD requests still completes a normal download.
    EXPECT_EQ(result.outcome, Outcome::Complete);
    EXPECT_EQ(Read(folder_ / "song1.m4a"), Pattern(300000));
}

// A fresh FileTransfer starts without connections of its own; through a pool it finds the one an
// earlier FileTransfer left there.
TEST_F(FileTransferTest, APoolCarriesConnectionsFromOneDownloaderToTheNext) {
    std::shared_ptr<const net::ConnectionPool> pool = net::ConnectionPool::Create();
    ASSERT_TRUE(pool);
    // Each call uses a fresh `FileTransfer`, so only the pool can carry a connection from one call
    // to the next.
    const auto clientPort = [this](std::shared_ptr<const net::ConnectionPool> through) {
        net::FileTransfer downloader;
        const fs::path target = folder_ / "port";
        const auto result =
            downloader.FetchToFile({.url = Url("/port"), .destination = target, .pool = through});
        EXPECT_EQ(result.outcome, Outcome::Complete) << result.detail;
        return Read(target);
    };
    const std::string first = clientPort(pool);
    // The same port means the second downloader reused the connection the first left in the pool;
    // without a pool a new connection gets a different port.
    EXPECT_EQ(clientPort(pool), first);
    EXPECT_NE(clientPort(nullptr), first);

    // A pool may go before the FileTransfer that used it.
    net::FileTransfer downloader;
    EXPECT_EQ(downloader.AnnouncedSize(Url("/song"), {}, pool), 300000u);
    EXPECT_EQ(
        downloader.FetchToFile({.url = Url("/song"), .destination = folder_ / "a", .pool = pool})
            .outcome,
        Outcome::Complete);
    // The downloader's last use of the pool came before this reset, and a later download without a
    // pool still completes.
    pool.reset();
    EXPECT_EQ(downloader.FetchToFile({.url = Url("/song"), .destination = folder_ / "b"}).outcome,
              Outcome::Complete);
}

}  // namespace
