// Downloads that break off and are continued by later calls: against an origin on loopback that
// cuts its answers, honours, ignores or botches Range, and changes between tries. Whatever the
// origin does, the finished file holds exactly the bytes of one version of the resource.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files/PartialFileName.h"
#include "platform/net/FileTransfer.h"
#include "tests/support/RawServer.h"

namespace fs = std::filesystem;
using Outcome = net::FetchOutcome;

namespace {

// Runs net::FileTransfer::FetchToFile against loopback origins built on testsupport::RawServer,
// calling it repeatedly with the same partial-file path so each call can continue from the bytes
// and side-file record the previous call left behind. Origin serves two Pattern versions of equal
// size. For each answer, chosen by its index, it cuts, stalls, shortens or relabels the reply as
// its OriginSetup says, and tests read its request log back through Ranges and IfRanges. The
// fixture gives every test a fresh temporary folder, so Entries can assert exactly which files
// remain. kSize is 2097152 + 17 = 2097169 bytes, so cuts at kCut leave rests of 1397169 and then
// 697169 bytes.
constexpr std::size_t kSize = (2u << 20) + 17;
// Three cuts of 700000 exceed kSize, so with every answer cut the third answer (from byte 1400000)
// carries its whole 697169-byte rest and finishes the file.
constexpr std::size_t kCut = 700000;
const std::string kDate1 = "Wed, 21 Oct 2015 07:28:00 GMT";
const std::string kDate2 = "Thu, 22 Oct 2015 07:28:00 GMT";

// Builds `size` bytes that depend on both position and seed, so the two versions (seeds 7 and 99)
// differ while having the same length. For example, seed 7 gives byte 0 = 7 and byte 1 = 138.
std::string Pattern(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        // The `i >> 16` term shifts the sequence every 65536 bytes, so bytes 251 apart are not
        // always equal and a block served from the wrong offset does not match the expected bytes.
        bytes[i] = static_cast<char>((i * 131 + seed + (i >> 16)) % 251);
    }
    return bytes;
}

// The value of header `name` in a raw request ("" when absent), name compared ignoring case.
std::string RequestHeader(const std::string& request, std::string name) {
    std::string lower(request);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The lowered copy has the same length as the request, so an index found in it also holds in
    // the original, whose value keeps its case. The leading CRLF means a header is found only
    // after the request line, and only with exactly one space after the colon.
    const auto at = lower.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "";
    // Skips the CRLF (2), the name and ": " (2). For "\r\nRange: bytes=5-\r\n", start lands on
    // "bytes=5-".
    const auto start = at + name.size() + 4;
    // With no CRLF after the value, find gives npos and the subtraction yields a count that substr
    // clamps to the end of the request.
    return request.substr(start, request.find("\r\n", start) - start);
}

// How the origin answers a request that asks for a range.
enum class RangeAnswer {
    Honour,              // 206 with the asked bytes, unless If-Range names another version
    Ignore,              // 200 with the whole body, as if no Range had come
    Short,               // 206 with at most kCut of the asked bytes, ended cleanly
    WrongStart,          // 206 labelled as from byte 0, carrying the whole body
    WrongTotal,          // 206 with the asked bytes but a total one larger than the body
    Unsatisfiable,       // 416 with a short page
    UnsatisfiableEmpty,  // 416 without a body
    IgnoreIfRange,       // 206 with the asked bytes of the current version, whatever If-Range says
};

// With the default cutAnswers of 1000, which is more requests than any test here makes, every
// answer of an Origin breaks off after kCut body bytes unless the case lowers it.
struct OriginSetup {
    std::string etag;  // sent as is (a changed version adds "2"); empty for none
    bool lastModified = false;
    RangeAnswer ranges = RangeAnswer::Honour;
    int cutAnswers = 1000;           // the first this many answers break off after kCut body bytes
    bool changesAfterFirst = false;  // later answers serve another version of the same size
    bool stallFirst = false;         // the first answer stalls after 1000 bytes instead of breaking
};

// A media file on loopback with the behaviour of an OriginSetup.
class Origin {
public:
    // server_ is declared last, so it is constructed after setup_ and versions_, which the handler
    // reads, and it is destroyed before them.
    explicit Origin(OriginSetup setup)
        : setup_(std::move(setup)),
          versions_{Pattern(kSize, 7), Pattern(kSize, 99)},
          server_([this](testsupport::RawConnection& c) { Answer(c); }) {}

    // Each call to FetchToFile in the tests is aimed at this one path, so every request lands in
    // Answer.
    std::string Url() const { return server_.Url("/song.m4a"); }
    // Index 0 is the version first served; index 1 is what later answers serve when
    // changesAfterFirst is set.
    const std::string& Version(int n) const { return versions_[n]; }
    // The Range and If-Range headers of every request so far, "" where absent.
    std::vector<std::string> Ranges() const { return Headers("Range"); }
    std::vector<std::string> IfRanges() const { return Headers("If-Range"); }

private:
    // Yields one entry per logged request, in the order of the server's log, with "" where the
    // header is missing, so tests can compare whole request sequences.
    std::vector<std::string> Headers(const char* name) const {
        std::vector<std::string> values;
        for (const std::string& request : server_.Requests()) {
            values.push_back(RequestHeader(request, name));
        }
        return values;
    }

    // Builds one complete raw HTTP answer for each connection: it picks the version and validators
    // by answer index, chooses the status and payload from the Range and If-Range headers and the
    // setup, then sends all, part or a stalled part of the body.
    void Answer(testsupport::RawConnection& connection) {
        // n is the zero-based index of this answer over the origin's lifetime, and it decides both
        // the version served and whether the body is cut.
        const int n = answers_++;
        const bool changed = setup_.changesAfterFirst && n > 0;
        const std::string& body = versions_[changed ? 1 : 0];
        // Drops the closing quote and appends either a quote or "2" plus a quote. "\"v1\"" stays
        // "\"v1\"" for the first version and becomes "\"v12\"" for the changed one; "W/\"v1\""
        // becomes "W/\"v12\"".
        const std::string etag =
            setup_.etag.empty()
                ? ""
                : setup_.etag.substr(0, setup_.etag.size() - 1) + (changed ? "2\"" : "\"");
        const std::string date = changed ? kDate2 : kDate1;
        std::string validators;
        if (!etag.empty()) validators += "ETag: " + etag + "\r\n";
        if (setup_.lastModified) validators += "Last-Modified: " + date + "\r\n";

        const std::string& request = connection.request();
        const std::string range = RequestHeader(request, "Range");
        const std::string ifRange = RequestHeader(request, "If-Range");
        // A request without If-Range, or one whose If-Range matches the current ETag or date,
        // counts as asking for the version now served; any other value makes the answer a 200,
        // except under IgnoreIfRange.
        const bool sameVersion = ifRange.empty() || ifRange == etag || ifRange == date;
        std::size_t from = 0;
        // stoul stops at the '-', so "bytes=700000-" gives from = 700000. Only open-ended ranges
        // are parsed.
        if (range.starts_with("bytes=")) from = std::stoul(range.substr(6));

        std::string head;
        std::string_view payload = body;
        // Serves `count` bytes from `first`, clamped by substr at the body's end, and labels them
        // with the range actually served and the given total. For example, partial(1400000, kSize,
        // kSize) serves 697169 bytes labelled 1400000-2097168/2097169.
        const auto partial = [&](std::size_t first, std::size_t count, std::size_t total) {
            payload = std::string_view(body).substr(first, count);
            head = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(first) +
                   "-" + std::to_string(first + payload.size() - 1) + "/" + std::to_string(total) +
                   "\r\n";
        };
        // Gives the whole body as a 200 when the request had no Range, when ranges are ignored, or
        // when If-Range names another version.
        if (range.empty() || setup_.ranges == RangeAnswer::Ignore ||
            (!sameVersion && setup_.ranges != RangeAnswer::IgnoreIfRange)) {
            head = "HTTP/1.1 200 OK\r\n";
        } else if (setup_.ranges == RangeAnswer::Unsatisfiable ||
                   setup_.ranges == RangeAnswer::UnsatisfiableEmpty) {
            // Reports the full size in Content-Range, while the payload is either a short page or
            // nothing.
            head = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" +
                   std::to_string(kSize) + "\r\n";
            payload = setup_.ranges == RangeAnswer::Unsatisfiable ? "no such range" : "";
        } else if (setup_.ranges == RangeAnswer::Short) {
            // Serves at most kCut bytes of the asked range with a matching Content-Length; the
            // send step below passes them all, so the answer ends cleanly but short.
            partial(from, kCut, kSize);
        } else if (setup_.ranges == RangeAnswer::WrongStart) {
            // partial sets the payload to the whole body, and the next line overwrites the head:
            // the label says 0 to kSize-from-1, while Content-Length stays kSize.
            partial(0, kSize, kSize);
            head = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-" +
                   std::to_string(kSize - from - 1) + "/" + std::to_string(kSize) + "\r\n";
        } else if (setup_.ranges == RangeAnswer::WrongTotal) {
            // Serves the asked bytes correctly but claims a total one byte larger than kSize.
            partial(from, kSize, kSize + 1);
        } else {
            // Covers both Honour and IgnoreIfRange: the rest of the body from `from`, labelled
            // with the true total.
            partial(from, kSize, kSize);
        }
        head += validators +
                "Content-Type: audio/mp4\r\nContent-Length: " + std::to_string(payload.size()) +
                "\r\nConnection: close\r\n\r\n";
        // If the client has already gone away, the body is not sent.
        if (!connection.Send(head)) return;
        // Sends 1000 bytes and then holds the connection open until the client closes it, so the
        // first call can end only through its stop token.
        if (setup_.stallFirst && n == 0) {
            connection.Send(payload.substr(0, 1000));
            connection.WaitForClientClose();
        } else if (n < setup_.cutAnswers && setup_.ranges != RangeAnswer::Short) {
            // Content-Length still announces the full payload, so sending at most kCut bytes
            // leaves the client with a body that broke off.
            connection.Send(payload.substr(0, std::min(kCut, payload.size())));
        } else if (setup_.ranges == RangeAnswer::Short && n == 0) {
            // Short origins cut only their first answer (the initial 200); cutAnswers plays no
            // part for them.
            connection.Send(payload.substr(0, kCut));
        } else {
            // Answers past the cut count, and Short's later 206s, go out whole and match their
            // Content-Length.
            connection.Send(payload);
        }
    }

    OriginSetup setup_;
    std::string versions_[2];
    std::atomic<int> answers_{0};
    // Runs Answer for each accepted connection and keeps the raw requests that Ranges and IfRanges
    // read back.
    testsupport::RawServer server_;
};

class ResumeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the XXXXXX in place, which is why a writable string buffer is passed.
        std::string pattern = (fs::temp_directory_path() / "resume-test-XXXXXX").string();
        // A failed mkdtemp ends the test in SetUp, before any test body runs against a folder that
        // does not exist.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Reads the file as raw bytes; a file that cannot be opened reads as an empty string.
    static std::string Read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Replaces the whole content of the file, creating it if needed.
    static void WriteFile(const fs::path& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    // Sorted names make the comparison independent of directory order; hidden partial and side
    // files show up here as well.
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path Destination() const { return folder_ / "song.m4a"; }
    // This is PartialFileName("share1", ".m4a.part"), as EveryShareIdGetsAPartialFileOfItsOwn
    // checks.
    fs::path Part() const { return folder_ / ".share1.m4a.part"; }
    // The side file holds the record that decides whether the bytes in Part() may be continued.
    fs::path Side() const { return net::FileTransfer::SideFile(Part()); }

    fs::path folder_;
};

// One scripted origin behaviour, together with the exact number of calls, request ranges, If-Range
// value, total body bytes and resulting version it must produce.
struct ResumeCase {
    const char* name;
    OriginSetup origin;
    int calls;                        // FetchToFile calls until the song is complete
    std::vector<std::string> ranges;  // the Range header of each request, "" for none
    std::string ifRange;              // the If-Range value of the ranged requests
    std::uint64_t transferred;        // body bytes over all calls
    int version = 0;                  // which version of the song ends up in the file
};

const std::string kEtag = "\"v1\"";
// 700000 and 1400000 are one and two cuts of kCut, the points where each cut answer leaves off.
const std::string kFrom1 = "bytes=700000-";
const std::string kFrom2 = "bytes=1400000-";

// Each call but the last breaks off (or ends short); the caller calls again, as the
// application's retry does.
TEST_F(ResumeTest, ABrokenDownloadIsFinishedByLaterCallsWithTheBytesOfOneVersion) {
    // Worked example for the first case: the first call gets 700000 bytes of a 200; the second
    // asks from 700000 and gets 700000 more of the 1397169-byte 206; the third asks from 1400000
    // and gets all 697169 remaining bytes. The sum is 2097169 = kSize. In the Short case the 206
    // to the second call ends cleanly at 1399999, and that call asks from 1400000 itself, so three
    // requests take two calls.
    const ResumeCase cases[] = {
        {"ETag, Range honoured, every answer cut",
         {.etag = kEtag, .lastModified = true},
         3,
         {"", kFrom1, kFrom2},
         kEtag,
         kSize},
        {"Last-Modified only, every answer cut",
         {.lastModified = true},
         3,
         {"", kFrom1, kFrom2},
         kDate1,
         kSize},
        {"206 answers that end short but cleanly: the next range follows at once",
         {.etag = kEtag, .ranges = RangeAnswer::Short},
         2,
         {"", kFrom1, kFrom2},
         kEtag,
         kSize},
        {"no validator: never continued", {.cutAnswers = 1}, 2, {"", ""}, "", kCut + kSize},
        {"weak ETag only: never continued",
         {.etag = "W/\"v1\"", .cutAnswers = 1},
         2,
         {"", ""},
         "",
         kCut + kSize},
        {"weak ETag and Last-Modified: never continued",
         {.etag = "W/\"v1\"", .lastModified = true, .cutAnswers = 1},
         2,
         {"", ""},
         "",
         kCut + kSize},
        {"Range ignored: the 200 starts over",
         {.etag = kEtag, .ranges = RangeAnswer::Ignore, .cutAnswers = 1},
         2,
         {"", kFrom1},
         kEtag,
         kCut + kSize},
        {"206 from the wrong start: whole body asked again",
         {.etag = kEtag, .ranges = RangeAnswer::WrongStart, .cutAnswers = 1},
         2,
         {"", kFrom1, ""},
         kEtag,
         kCut + kSize},
        {"206 with another total: whole body asked again",
         {.etag = kEtag, .ranges = RangeAnswer::WrongTotal, .cutAnswers = 1},
         2,
         {"", kFrom1, ""},
         kEtag,
         kCut + kSize},
        {"416: whole body asked again",
         {.etag = kEtag, .ranges = RangeAnswer::Unsatisfiable, .cutAnswers = 1},
         2,
         {"", kFrom1, ""},
         kEtag,
         kCut + kSize},
        {"416 without a body: whole body asked again",
         {.etag = kEtag, .ranges = RangeAnswer::UnsatisfiableEmpty, .cutAnswers = 1},
         2,
         {"", kFrom1, ""},
         kEtag,
         kCut + kSize},
        {"ETag changed, If-Range honoured: the 200 starts over",
         {.etag = kEtag, .cutAnswers = 1, .changesAfterFirst = true},
         2,
         {"", kFrom1},
         kEtag,
         kCut + kSize,
         1},
        {"ETag changed, If-Range ignored: the 206's ETag shows it",
         {.etag = kEtag,
          .ranges = RangeAnswer::IgnoreIfRange,
          .cutAnswers = 1,
          .changesAfterFirst = true},
         2,
         {"", kFrom1, ""},
         kEtag,
         kCut + kSize,
         1},
        {"Last-Modified changed, If-Range ignored: the 206's date shows it",
         {.lastModified = true,
          .ranges = RangeAnswer::IgnoreIfRange,
          .cutAnswers = 1,
          .changesAfterFirst = true},
         2,
         {"", kFrom1, ""},
         kDate1,
         kCut + kSize,
         1},
    };
    // Each case gets a fresh Origin with its own request log and answer count, while the fixture's
    // folder is shared across cases and cleared by removing the destination at the end.
    for (const ResumeCase& c : cases) {
        SCOPED_TRACE(c.name);
        Origin origin(c.origin);
        net::FileTransfer downloader;
        std::uint64_t transferred = 0;
        net::FetchResult result;
        int calls = 0;
        // The cap of six calls keeps a downloader that never completes from looping forever; the
        // expected call count is checked afterwards.
        while (calls < 6 && result.outcome != Outcome::Complete) {
            ++calls;
            result = downloader.FetchToFile(
                {.url = origin.Url(), .destination = Destination(), .partialFile = Part()});
            // Adds up the body bytes each call reports, so rejected or restarted answers show up
            // in the total.
            transferred += result.bytes;
            if (result.outcome != Outcome::Complete) {
                EXPECT_EQ(result.outcome, Outcome::TransferFailed) << result.detail;
                EXPECT_FALSE(fs::exists(Destination()));
                EXPECT_TRUE(fs::exists(Part()));
                // Continued exactly where a validator was given.
                EXPECT_EQ(result.resumable, !c.ifRange.empty());
            }
        }
        EXPECT_EQ(result.outcome, Outcome::Complete) << result.detail;
        EXPECT_FALSE(result.resumable);
        EXPECT_EQ(calls, c.calls);
        // EXPECT_TRUE rather than EXPECT_EQ, so a mismatch does not print two strings of about 2
        // MB.
        EXPECT_TRUE(Read(Destination()) == origin.Version(c.version));
        EXPECT_EQ(result.fileBytes, kSize);
        // In the rejected-206 and 416 cases the expected total is kCut + kSize: the 700000 bytes
        // of the cut first answer plus one whole 200. None of the rejected answer's bytes counts.
        EXPECT_EQ(transferred, c.transferred);
        EXPECT_EQ(origin.Ranges(), c.ranges);
        const std::vector<std::string> ifRanges = origin.IfRanges();
        // Every ranged request must carry the case's validator in If-Range, and every unranged one
        // none; a weak ETag must never be sent as a validator.
        for (std::size_t i = 0; i < ifRanges.size(); ++i) {
            EXPECT_EQ(ifRanges[i], c.ranges[i].empty() ? "" : c.ifRange) << i;
        }
        // After Complete, only the song remains; the partial and side files must be gone.
        EXPECT_EQ(Entries(), std::vector<std::string>{"song.m4a"});
        fs::remove(Destination());
    }
}

TEST_F(ResumeTest, AStopKeepsThePartialFileForTheNextCall) {
    // With cutAnswers 0 no answer is cut: the first answer stalls after 1000 bytes and the second
    // is served whole.
    Origin origin({.etag = kEtag, .cutAnswers = 0, .stallFirst = true});
    net::FileTransfer downloader;
    // The stop source lets the test end the stalled first call from outside.
    std::stop_source stop;
    std::thread stopper;
    const auto stopped = downloader.FetchToFile({
        .url = origin.Url(),
        .destination = Destination(),
        .stop = stop.get_token(),
        .onProgress =
            [&](std::uint64_t received, std::uint64_t) {
                // Starts the stopper thread once, at the first progress with received bytes. The
                // joinable check keeps later progress calls from assigning to a running
                // std::thread, which would terminate the program.
                if (received > 0 && !stopper.joinable()) {
                    stopper = std::thread([&] { stop.request_stop(); });
                }
            },
        .partialFile = Part(),
    });
    // Joined before the asserts, so the thread that calls request_stop does not outlive this
    // frame's stop source.
    stopper.join();
    EXPECT_EQ(stopped.outcome, Outcome::Cancelled);
    EXPECT_TRUE(stopped.resumable);
    // Exactly the 1000 stalled bytes are kept, written before the stop.
    EXPECT_EQ(Read(Part()), origin.Version(0).substr(0, 1000));
    EXPECT_TRUE(fs::is_regular_file(Side()));

    std::vector<std::uint64_t> totals;
    const auto resumed = downloader.FetchToFile({
        .url = origin.Url(),
        .destination = Destination(),
        .onProgress = [&](std::uint64_t, std::uint64_t total) { totals.push_back(total); },
        .partialFile = Part(),
    });
    EXPECT_EQ(resumed.outcome, Outcome::Complete) << resumed.detail;
    // Only the 2097169 - 1000 = 2096169 bytes of the 206 count for the second call.
    EXPECT_EQ(resumed.bytes, kSize - 1000);
    EXPECT_TRUE(Read(Destination()) == origin.Version(0));
    // The second request continues from the 1000 kept bytes, so it asks from byte 1000 onwards.
    EXPECT_EQ(origin.Ranges(), (std::vector<std::string>{"", "bytes=1000-"}));
    ASSERT_FALSE(totals.empty());
    EXPECT_EQ(totals.back(), kSize);  // the whole song's size, not the rest's
    EXPECT_EQ(Entries(), std::vector<std::string>{"song.m4a"});
}

// The judge sees the whole song, not the continuation's bytes alone; a song it refuses keeps no
// bytes, so the next call asks for all of it.
TEST_F(ResumeTest, AContinuedBodyIsJudgedWholeAndARefusedOneIsAskedForWholeAgain) {
    // cutAnswers 1: the first answer is cut after 700000 bytes, and later answers are served
    // whole.
    Origin origin({.etag = kEtag, .cutAnswers = 1});
    net::FileTransfer downloader;
    int judged = 0;
    const auto judge = [&](std::string_view type, std::string_view head) -> std::string {
        ++judged;
        EXPECT_EQ(type, "audio/mp4");
        // The judge gets the first 1024 bytes of the song counted from byte 0, which in the second
        // call come from the kept partial file rather than from the 206.
        EXPECT_TRUE(head == origin.Version(0).substr(0, 1024));
        return "not a song";
    };
    const auto judgedFetch = [&] {
        return downloader.FetchToFile({.url = origin.Url(),
                                       .destination = Destination(),
                                       .partialFile = Part(),
                                       .judgeBody = judge});
    };
    EXPECT_EQ(judgedFetch().outcome, Outcome::TransferFailed);  // the first answer is cut
    // A cut answer is never judged; the judge runs only on the second call, whose body completed.
    EXPECT_EQ(judged, 0);
    const auto refused = judgedFetch();
    EXPECT_EQ(refused.outcome, Outcome::Refused);
    // After a refusal neither file is kept (Entries is empty below), so nothing is left to
    // continue.
    EXPECT_FALSE(refused.resumable);
    EXPECT_EQ(judged, 1);
    // The destination was never created, and the partial and side files were removed.
    EXPECT_TRUE(Entries().empty());
    const auto whole = downloader.FetchToFile(
        {.url = origin.Url(), .destination = Destination(), .partialFile = Part()});
    EXPECT_EQ(whole.outcome, Outcome::Complete) << whole.detail;
    // The third request carries no Range, because the refusal kept no bytes.
    EXPECT_EQ(origin.Ranges(), (std::vector<std::string>{"", kFrom1, ""}));
    EXPECT_TRUE(Read(Destination()) == origin.Version(0));
}

// A stop while the complete song is finished (tagged, say) keeps it for the next call, which asks
// for its last byte alone, as long as nothing changed the file; one edited in place is fetched
// again, also when the stop was a crash that left the record behind.
TEST_F(ResumeTest, ASongStoppedBeforeItsNameIsFinishedNextTimeUnlessItWasEdited) {
    const fs::path tagged = folder_ / ".tagged";
    const fs::path savedSide = folder_ / "saved-side";
    // With the whole file kept, the next call asks only from its last byte, kSize - 1 = 2097168,
    // which is one byte of the 206.
    const std::string last = "bytes=" + std::to_string(kSize - 1) + "-";
    struct Case {
        const char* name;
        // A plain function pointer, so only lambdas without captures fit; paths reach it as
        // arguments.
        void (*finish)(const fs::path& complete, const fs::path& tagged);
        bool handsBack = false;  // the finished song is handed back as `tagged`
        bool crashed = false;    // the record is put back as a crash would have left it
        bool continued = true;
    } cases[] = {
        {.name = "left as it was", .finish = [](const fs::path&, const fs::path&) {}},
        {.name = "a new file handed back",
         .finish = [](const fs::path& complete,
                      const fs::path& to) { fs::copy_file(complete, to); },
         .handsBack = true},
        {.name = "edited in place, same size",
         .finish =
             [](const fs::path& complete, const fs::path&) {
                 // Opening in in|out mode writes "TAGS" over the first four bytes without
                 // truncating, so the size stays kSize while the content changes.
                 std::fstream(complete, std::ios::binary | std::ios::in | std::ios::out) << "TAGS";
             },
         .continued = false},
        {.name = "edited in place, longer",
         .finish =
             [](const fs::path& complete, const fs::path&) {
                 // Append mode adds four bytes, making the file kSize + 4.
                 std::ofstream(complete, std::ios::binary | std::ios::app) << "TAGS";
             },
         .continued = false},
        {.name = "edited in place, then killed",
         .finish =
             [](const fs::path& complete, const fs::path&) {
                 std::fstream(complete, std::ios::binary | std::ios::in | std::ios::out) << "TAGS";
             },
         .crashed = true,
         .continued = false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Origin origin({.etag = kEtag, .cutAnswers = 0});
        net::FileTransfer downloader;
        std::stop_source stop;
        const auto stopped = downloader.FetchToFile({
            .url = origin.Url(),
            .destination = Destination(),
            .stop = stop.get_token(),
            .partialFile = Part(),
            .beforeCommit = [&](const fs::path& complete) -> fs::path {
                // The record stays while the song is finished.
                EXPECT_TRUE(fs::is_regular_file(Side()));
                // Keeps a copy of the record taken before the edit; it is put back after the call
                // to mimic a run that died before the record could be removed.
                if (c.crashed) fs::copy_file(Side(), savedSide);
                c.finish(complete, tagged);
                // The stop is requested inside beforeCommit, after the song was finished but
                // before it took its name, so the first call ends Cancelled.
                stop.request_stop();
                // An empty path means the complete file is used as it stands; `tagged` means the
                // hook handed back a new file.
                return c.handsBack ? tagged : fs::path();
            },
        });
        EXPECT_EQ(stopped.outcome, Outcome::Cancelled);
        EXPECT_EQ(stopped.resumable, c.continued);
        // The record survives only where the finished file can still be trusted; an edit in place
        // removes it.
        EXPECT_EQ(fs::exists(Side()), c.continued);
        EXPECT_FALSE(fs::exists(tagged));
        // Restores the record taken before the edit, so the next call must notice the edit from
        // the file itself.
        if (c.crashed) fs::rename(savedSide, Side());

        const auto next = downloader.FetchToFile(
            {.url = origin.Url(), .destination = Destination(), .partialFile = Part()});
        EXPECT_EQ(next.outcome, Outcome::Complete) << next.detail;
        // A continued call fetches only the last byte; every other case fetches all 2097169 bytes
        // again.
        EXPECT_EQ(next.bytes, c.continued ? 1u : kSize);
        EXPECT_EQ(origin.Ranges(), (std::vector<std::string>{"", c.continued ? last : ""}));
        EXPECT_TRUE(Read(Destination()) == origin.Version(0));
        EXPECT_EQ(Entries(), std::vector<std::string>{"song.m4a"});
        fs::remove(Destination());
    }
}

// Links at the partial file's or the side file's name are removed, never followed, and the
// download starts from zero, even when what they point to looks like a fine beginning.
TEST_F(ResumeTest, LinkedPartialOrSideFilesAreNeverFollowed) {
    struct Case {
        const char* name;
        bool partLinked;
        bool sideLinked;
    } cases[] = {
        {"partial file linked", true, false},
        {"side file linked", false, true},
        {"both linked", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Origin origin({.etag = kEtag});
        // The bytes a cut first answer leaves, which are a correct beginning of the song.
        const std::string prefix = origin.Version(0).substr(0, kCut);
        // A good partial download and its record, made by an earlier call.
        {
            // A separate cutting origin produces a real partial file and record; each answer it
            // gives breaks off after kCut bytes.
            Origin cutting({.etag = kEtag});
            net::FileTransfer downloader;
            downloader.FetchToFile(
                {.url = cutting.Url(), .destination = Destination(), .partialFile = Part()});
            // Aborts the case if the earlier call did not leave exactly the cut prefix.
            ASSERT_EQ(Read(Part()), prefix);
        }
        const fs::path outsidePart = folder_ / "outside-part";
        const fs::path outsideSide = folder_ / "outside-side";
        if (c.partLinked) {
            fs::rename(Part(), outsidePart);
            // Moves the real file aside and puts a symlink to it at the expected name, so its
            // target holds a valid beginning.
            fs::create_symlink(outsidePart, Part());
        }
        if (c.sideLinked) {
            fs::rename(Side(), outsideSide);
            fs::create_symlink(outsideSide, Side());
        }
        // Taken before the fetch, to check afterwards that the linked side file's target was left
        // untouched.
        const std::string sideBytes = c.sideLinked ? Read(outsideSide) : "";

        net::FileTransfer downloader;
        const auto result = downloader.FetchToFile(
            {.url = origin.Url(), .destination = Destination(), .partialFile = Part()});
        ASSERT_EQ(result.outcome, Outcome::TransferFailed);  // the origin cuts every answer
        // A single request without Range: neither linked file was used to continue the download.
        EXPECT_EQ(origin.Ranges(), std::vector<std::string>{""});
        if (c.partLinked) {
            EXPECT_EQ(Read(outsidePart), prefix);
        }
        if (c.sideLinked) {
            EXPECT_EQ(Read(outsideSide), sideBytes);
        }
        // symlink_status does not follow links, so this passes only if the link was replaced by a
        // real file.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(Part())));
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(Side())));
        fs::remove(Part());
        fs::remove(Side());
        fs::remove(outsidePart);
        fs::remove(outsideSide);
    }
}

TEST_F(ResumeTest, AKeptPartialThatDoesNotFitItsRecordStartsOver) {
    struct Case {
        const char* name;
        std::string partial;
        std::string side;
        bool sideOfAnotherUser = false;
    } cases[] = {
        {"no side file", std::string(1000, 'x'), ""},
        {"side file of another user", std::string(1000, 'x'),
         "karaoke-partial 1\netag \"v1\"\nlength " + std::to_string(kSize) + "\n", true},
        {"side file of another program", std::string(1000, 'x'), "etag \"v1\"\n"},
        {"side file without a validator", std::string(1000, 'x'),
         "karaoke-partial 1\nlength " + std::to_string(kSize) + "\n"},
        {"partial file longer than the whole", std::string(kSize + 1, 'x'),
         "karaoke-partial 1\netag \"v1\"\nlength " + std::to_string(kSize) + "\n"},
        {"complete file changed since it was complete", std::string(kSize, 'x'),
         "karaoke-partial 1\netag \"v1\"\nlength " + std::to_string(kSize) +
             "\ncomplete-at 1000000000000000000\n"},
    };
    // Every case must ignore the kept bytes and fetch the song whole with a single request.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Origin origin({.etag = kEtag, .cutAnswers = 0});
        WriteFile(Part(), c.partial);
        if (!c.side.empty()) WriteFile(Side(), c.side);
        // Giving a file to another owner needs privileges; where chown fails, the case is skipped
        // and its files are removed.
        if (c.sideOfAnotherUser && ::chown(Side().c_str(), 4242, 4242) != 0) {
            std::cout << "skipped (needs the right to give files away): " << c.name << "\n";
            fs::remove(Part());
            fs::remove(Side());
            continue;
        }
        net::FileTransfer downloader;
        const auto result = downloader.FetchToFile(
            {.url = origin.Url(), .destination = Destination(), .partialFile = Part()});
        EXPECT_EQ(result.outcome, Outcome::Complete) << result.detail;
        // A single request without Range shows the kept partial was not continued.
        EXPECT_EQ(origin.Ranges(), std::vector<std::string>{""});
        EXPECT_TRUE(Read(Destination()) == origin.Version(0));
        EXPECT_EQ(Entries(), std::vector<std::string>{"song.m4a"});
        fs::remove(Destination());
    }
}

// Continuations that do not provably complete the kept bytes: none is appended, none makes a
// short or mixed file Complete. The kept half came from a 200 with ETag "v1" (and, where the
// case says, its length); a request without Range gets the whole song, as a fresh start.
TEST_F(ResumeTest, AContinuationIsJoinedOnlyWhereItProvablyBelongs) {
    // kWhole is 1048576 and kHalf is 524288, the length of the kept first half.
    constexpr std::size_t kWhole = 1 << 20;
    constexpr std::size_t kHalf = kWhole / 2;
    const std::string body = Pattern(kWhole, 3);
    const std::string total = "/" + std::to_string(kWhole);
    // Builds a raw 206 with the given Content-Range and ETag. Without `length` the answer has no
    // Content-Length and ends only when the connection closes.
    const auto partial = [&](const std::string& range, std::string_view bytes,
                             std::optional<std::size_t> length, const std::string& etag = kEtag) {
        std::string head = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + range +
                           "\r\nETag: " + etag + "\r\n";
        if (length) head += "Content-Length: " + std::to_string(*length) + "\r\n";
        return head + "Connection: close\r\n\r\n" + std::string(bytes);
    };
    const std::string_view rest = std::string_view(body).substr(kHalf);
    const std::string restRange = std::to_string(kHalf) + "-" + std::to_string(kWhole - 1);
    struct Case {
        const char* name;
        bool lengthKept;
        std::string answer;  // to the ranged request
        Outcome outcome;
        std::vector<std::string> ranges;
    };
    // r is "bytes=524288-", the request that continues the kept half.
    const std::string r = "bytes=" + std::to_string(kHalf) + "-";
    // step is "524288-524387", a 100-byte range.
    const std::string step = std::to_string(kHalf) + "-" + std::to_string(kHalf + 99);
    // After a 100-byte step from 524288, the next request would start at 524388.
    const std::string nextStep = "bytes=" + std::to_string(kHalf + 100) + "-";
    // In every case, a rejected ranged answer is followed by a request without Range, which the
    // server answers with the whole body as a 200, so each case still ends Complete. The ranges
    // list shows where the join was refused: the first case joins one step, asks from 524388, is
    // served the 524288 step again, and starts over.
    const Case cases[] = {
        {"unknown total, the kept length shows it is a step; the next is from the wrong start",
         true,
         partial(step + "/*", rest.substr(0, 100), 100),
         Outcome::Complete,
         {r, nextStep, ""}},
        {"unknown total and no kept length: starts over",
         false,
         partial(step + "/*", rest.substr(0, 100), 100),
         Outcome::Complete,
         {r, ""}},
        {"the whole rest, unknown total: the kept length completes it",
         true,
         partial(restRange + "/*", rest, rest.size()),
         Outcome::Complete,
         {r}},
        {"another start",
         true,
         partial(std::to_string(kHalf - 1) + "-" + std::to_string(kWhole - 1) + total,
                 body.substr(kHalf - 1), rest.size() + 1),
         Outcome::Complete,
         {r, ""}},
        {"another total than the kept length",
         true,
         partial(restRange + "/" + std::to_string(kWhole + 1), rest, rest.size()),
         Outcome::Complete,
         {r, ""}},
        {"an end beyond the total",
         false,
         partial(std::to_string(kHalf) + "-" + std::to_string(kWhole) + total, rest, rest.size()),
         Outcome::Complete,
         {r, ""}},
        {"fewer bytes than the range, ended cleanly",
         true,
         partial(restRange + total, rest.substr(0, 1000), std::nullopt),
         Outcome::Complete,
         {r, ""}},
        {"a length other than the range's",
         true,
         partial(restRange + total, rest.substr(0, 1000), 1000),
         Outcome::Complete,
         {r, ""}},
        {"more bytes than the range",
         true,
         partial(step + total, rest.substr(0, 200), std::nullopt),
         Outcome::Complete,
         {r, ""}},
        {"another ETag",
         true,
         partial(restRange + total, rest, rest.size(), "\"v2\""),
         Outcome::Complete,
         {r, ""}},
        {"a 200 to the Range request",
         true,
         "HTTP/1.1 200 OK\r\nETag: " + kEtag + "\r\nContent-Length: " + std::to_string(kWhole) +
             "\r\nConnection: close\r\n\r\n" + body,
         Outcome::Complete,
         {r}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every ranged request gets the case's fixed answer, whatever range it asked for; any
        // request without Range gets the whole body.
        testsupport::RawServer server([&](testsupport::RawConnection& connection) {
            if (!RequestHeader(connection.request(), "Range").empty()) {
                connection.Send(c.answer);
                return;
            }
            connection.Send(testsupport::RawServer::Ok(body, "ETag: " + kEtag + "\r\n"));
        });
        // Puts in place a partial of exactly the first half together with a record naming ETag
        // "v1"; the length line is written only when the case keeps it.
        WriteFile(Part(), body.substr(0, kHalf));
        WriteFile(Side(), "karaoke-partial 1\netag " + kEtag + "\n" +
                              (c.lengthKept ? "length " + std::to_string(kWhole) + "\n" : ""));
        net::FileTransfer downloader;
        const auto result = downloader.FetchToFile(
            {.url = server.Url("/song.m4a"), .destination = Destination(), .partialFile = Part()});
        EXPECT_EQ(result.outcome, c.outcome) << result.detail;
        std::vector<std::string> ranges;
        for (const std::string& request : server.Requests()) {
            ranges.push_back(RequestHeader(request, "Range"));
        }
        // The recorded ranges show whether the ranged answer was joined or the download started
        // over.
        EXPECT_EQ(ranges, c.ranges);
        if (result.outcome == Outcome::Complete) {
            EXPECT_TRUE(Read(Destination()) == body);
            EXPECT_EQ(result.fileBytes, kWhole);
            EXPECT_EQ(Entries(), std::vector<std::string>{"song.m4a"});
        } else {
            EXPECT_FALSE(fs::exists(Destination()));
            EXPECT_FALSE(result.detail.empty());
            // Only bytes that belong where they stand are kept.
            const std::string kept = Read(Part());
            EXPECT_TRUE(kept == body.substr(0, kept.size())) << kept.size();
        }
        // Clears the folder so the next case begins with only its own partial and side file.
        for (const auto& entry : fs::directory_iterator(folder_)) fs::remove(entry.path());
    }
}

// Servers that give a song in ranges of 100 bytes at most: each range that fits is followed at
// once by a request for the next, so the song is whole at the end of one call wherever its
// length is known and a validator names it.
TEST_F(ResumeTest, ASongGivenInSmallRangesIsWholeAtTheEndOfOneCall) {
    // 5000 bytes in steps of 100; a 200 cut after 1000 bytes leaves 4000 bytes, that is 40 steps.
    constexpr std::size_t kWhole = 5000;
    constexpr std::size_t kStep = 100;
    constexpr std::size_t kFirstCut = 1000;
    const std::string body = Pattern(kWhole, 5);
    // The Range headers of requests for every step from `from` to the end.
    const auto steps = [&](std::size_t from) {
        std::vector<std::string> ranges;
        for (std::size_t at = from; at < kWhole; at += kStep) {
            ranges.push_back("bytes=" + std::to_string(at) + "-");
        }
        return ranges;
    };
    struct Case {
        const char* name;
        bool rangeForWhole = false;  // a request without Range gets the first range too (else a
                                     // 200 cut after kFirstCut bytes)
        bool unknownTotal = false;   // ranges say "/*"
        bool etag = true;
        bool firstRangeAlways = false;  // every request gets the range from byte 0
        std::vector<Outcome> outcomes;  // of each call, until one is Complete
        std::vector<std::string> ranges;
    };
    const auto after = [](std::vector<std::string> first, const std::vector<std::string>& then) {
        first.insert(first.end(), then.begin(), then.end());
        return first;
    };
    // Where everything is ranged, the first request (without Range) is answered 0-99 and
    // steps(100) asks 49 more times within one call. When every answer restates 0-99, each call
    // makes one request without Range and one for bytes=100-, and the second call starts again
    // from zero. With an unknown total and no cut 200, nothing tells the end, and without an ETag
    // nothing is ever joined.
    const Case cases[] = {
        {.name = "capped ranges of a known total after a cut answer",
         .outcomes = {Outcome::TransferFailed, Outcome::Complete},
         .ranges = after({""}, steps(kFirstCut))},
        {.name = "capped ranges of an unknown total, the first answer's length kept",
         .unknownTotal = true,
         .outcomes = {Outcome::TransferFailed, Outcome::Complete},
         .ranges = after({""}, steps(kFirstCut))},
        {.name = "every answer a capped range",
         .rangeForWhole = true,
         .outcomes = {Outcome::Complete},
         .ranges = after({""}, steps(kStep))},
        {.name = "the first range again for every request: asked for whole once, then given up",
         .rangeForWhole = true,
         .firstRangeAlways = true,
         .outcomes = {Outcome::TransferFailed, Outcome::TransferFailed},
         .ranges = {"", "bytes=100-", "", "bytes=100-"}},
        {.name = "every answer a capped range of an unknown total: nothing tells the end",
         .rangeForWhole = true,
         .unknownTotal = true,
         .outcomes = {Outcome::TransferFailed, Outcome::TransferFailed},
         .ranges = {"", ""}},
        {.name = "capped ranges without a validator: never joined",
         .rangeForWhole = true,
         .etag = false,
         .outcomes = {Outcome::TransferFailed, Outcome::TransferFailed},
         .ranges = {"", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::RawServer server([&](testsupport::RawConnection& connection) {
            const std::string range = RequestHeader(connection.request(), "Range");
            const std::string etag = c.etag ? "ETag: " + kEtag + "\r\n" : "";
            // Announces Content-Length 5000 but sends 1000 bytes; this length is what the
            // unknown-total case keeps to know the end.
            if (range.empty() && !c.rangeForWhole) {
                connection.Send("HTTP/1.1 200 OK\r\n" + etag +
                                "Content-Length: " + std::to_string(kWhole) +
                                "\r\nConnection: close\r\n\r\n" + body.substr(0, kFirstCut));
                return;
            }
            // An unranged request, or any request under firstRangeAlways, is served from byte 0.
            const std::size_t from =
                range.empty() || c.firstRangeAlways ? 0 : std::stoul(range.substr(6));
            // The last step is clamped, for example to 100 bytes at 4900, so the final range ends
            // at byte 4999.
            const std::size_t count = std::min(kStep, kWhole - from);
            connection.Send("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " +
                            std::to_string(from) + "-" + std::to_string(from + count - 1) + "/" +
                            (c.unknownTotal ? "*" : std::to_string(kWhole)) + "\r\n" + etag +
                            "Content-Length: " + std::to_string(count) +
                            "\r\nConnection: close\r\n\r\n" + body.substr(from, count));
        });
        net::FileTransfer downloader;
        std::vector<Outcome> outcomes;
        net::FetchResult result;
        // Stops at the first Complete or once as many calls as the case expects have been made.
        while (outcomes.size() < c.outcomes.size() && result.outcome != Outcome::Complete) {
            result = downloader.FetchToFile({.url = server.Url("/song.m4a"),
                                             .destination = Destination(),
                                             .partialFile = Part()});
            outcomes.push_back(result.outcome);
            if (result.outcome != Outcome::Complete) EXPECT_FALSE(result.detail.empty());
        }
        EXPECT_EQ(outcomes, c.outcomes);
        std::vector<std::string> ranges;
        for (const std::string& request : server.Requests()) {
            const std::string range = RequestHeader(request, "Range");
            ranges.push_back(range);
            // Every ranged request, including each small step, must carry the strong ETag as
            // If-Range.
            if (!range.empty()) EXPECT_EQ(RequestHeader(request, "If-Range"), kEtag);
        }
        EXPECT_EQ(ranges, c.ranges);
        if (result.outcome == Outcome::Complete) {
            EXPECT_TRUE(Read(Destination()) == body);
            EXPECT_EQ(result.fileBytes, kWhole);
        }
        for (const auto& entry : fs::directory_iterator(folder_)) fs::remove(entry.path());
    }
}

// Partial files of share ids of any length and any bytes: names within the file system's limit
// (the side file's included), one per share id, continued across calls and swept when old.
TEST_F(ResumeTest, EveryShareIdGetsAPartialFileOfItsOwn) {
    const std::string suffix = ".m4a.part";
    // Ids that are long, contain a slash or colon, or start with '~' must still map to valid,
    // distinct names.
    const std::string ids[] = {"share1", std::string(300, 'x'),     std::string(242, 'y'), "a/b",
                               "a:b",    "~" + std::string(64, '0')};
    EXPECT_EQ(files::PartialFileName("share1", suffix), ".share1.m4a.part");
    std::vector<std::string> names;
    for (const std::string& id : ids) {
        SCOPED_TRACE(id);
        const std::string name = files::PartialFileName(id, suffix);
        // The side file's name is five characters longer (".meta", as the swept names below show),
        // and both must fit within 255 bytes.
        EXPECT_LE(name.size() + 5, 255u);
        EXPECT_TRUE(name.starts_with(".") && name.ends_with(suffix));
        EXPECT_EQ(name.find('/'), std::string::npos);
        names.push_back(name);

        // The first call is cut after kCut bytes, and the second continues from 700000 and is
        // served whole.
        Origin origin({.etag = kEtag, .cutAnswers = 1});
        net::FileTransfer downloader;
        const fs::path part = folder_ / name;
        const auto cut = downloader.FetchToFile(
            {.url = origin.Url(), .destination = Destination(), .partialFile = part});
        EXPECT_EQ(cut.outcome, Outcome::TransferFailed) << cut.detail;
        EXPECT_TRUE(fs::is_regular_file(net::FileTransfer::SideFile(part)));
        const auto whole = downloader.FetchToFile(
            {.url = origin.Url(), .destination = Destination(), .partialFile = part});
        EXPECT_EQ(whole.outcome, Outcome::Complete) << whole.detail;
        // The second call continues from the cut, which proves the partial and record under this
        // name were found again.
        EXPECT_EQ(origin.Ranges(), (std::vector<std::string>{"", kFrom1}));
        EXPECT_TRUE(Read(Destination()) == origin.Version(0));
        fs::remove(Destination());

        WriteFile(part, "x");
        WriteFile(net::FileTransfer::SideFile(part), "x");
        // Eight days is past the one-week age at which files are swept, while the six-day entries
        // in the next test stay.
        const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 8);
        fs::last_write_time(part, old);
        fs::last_write_time(net::FileTransfer::SideFile(part), old);
        // Sweeping must recognise the name made for this id, and its side file, as the program's
        // own.
        net::FileTransfer::RemoveStalePartials(folder_, suffix);
        EXPECT_TRUE(Entries().empty());
    }
    std::sort(names.begin(), names.end());
    // After sorting, no two adjacent names may be equal, so each id gets its own partial file.
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
}

TEST_F(ResumeTest, StalePartialFilesOfTheProgramAloneAreSwept) {
    const auto now = fs::file_time_type::clock::now();
    // Old files are past the one-week sweep age; recent ones are within it.
    const auto old = now - std::chrono::hours(24 * 8);
    const auto recent = now - std::chrono::hours(24 * 6);
    struct Entry {
        const char* name;
        bool isOld;
        bool stays;
    } entries[] = {
        {".a.m4a.part", true, false},
        {".a.m4a.part.meta", true, false},
        {".b.m4a.part", false, true},
        {".b.m4a.part.meta", false, true},
        // Aged together by the partial file's time: continued within the week, started before.
        {".resumed.m4a.part", false, true},
        {".resumed.m4a.part.meta", true, true},
        {".c.m4a.part", true, false},
        {".c.m4a.part.meta", false, false},
        // Side files alone, by their own time.
        {".i.m4a.part.meta", true, false},
        {".j.m4a.part.meta", false, true},
        {"song.m4a", true, true},
        {"c.m4a.part", true, true},       // not hidden
        {".m4a.part", true, true},        // no name before the ending
        {".d.m4a.part.old", true, true},  // another ending
        {".e.part", true, true},          // another program's partial file
        {".partial-Ab12Cd", true, true},  // anonymous, maybe being written
        {".f.m4a.part.meta.x", true, true},
    };
    for (const Entry& e : entries) {
        WriteFile(folder_ / e.name, "x");
        fs::last_write_time(folder_ / e.name, e.isOld ? old : recent);
    }
    // An old directory with a partial file's name is not removed.
    fs::create_directory(folder_ / ".g.m4a.part");
    fs::last_write_time(folder_ / ".g.m4a.part", old);
    // An old link: the link goes, what it points to stays.
    WriteFile(folder_ / "target", "kept");
    fs::last_write_time(folder_ / "target", old);
    fs::create_symlink(folder_ / "target", folder_ / ".h.m4a.part");
    // Both the access and the modification time of the link itself.
    const struct timespec times[2] = {{.tv_sec = 1000000000, .tv_nsec = 0},
                                      {.tv_sec = 1000000000, .tv_nsec = 0}};
    // fs::last_write_time follows symlinks, so utimensat with AT_SYMLINK_NOFOLLOW is used to age
    // the link rather than `target`.
    ASSERT_EQ(::utimensat(AT_FDCWD, (folder_ / ".h.m4a.part").c_str(), times, AT_SYMLINK_NOFOLLOW),
              0);

    net::FileTransfer::RemoveStalePartials(folder_, ".m4a.part");

    // The directory and the link's target stay, along with every entry marked as staying; the old
    // link itself goes.
    std::vector<std::string> expected{".g.m4a.part", "target"};
    for (const Entry& e : entries) {
        if (e.stays) expected.push_back(e.name);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Entries(), expected);
    EXPECT_EQ(Read(folder_ / "target"), "kept");
}

}  // namespace
