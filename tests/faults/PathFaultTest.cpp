// Every path the program reads from the service - the first feed page (the lookup), a later feed
// page (the walk), a song's play page, the avatar and a media file - put through hostile answers.
// Each case runs a whole download (lookup, walk, download) and checks that the run ends within
// its bounds, tells the truth in its exit status and messages, leaves no partial file under a
// song's name (kept hidden ".<shareid>.m4a.part" files are expected) and, for answers beyond the
// caps, keeps its memory.
//
// Cases FaultTest and FaultExitTest hold already are left out: a trickle or a cut body on the
// first feed page, 5xx every time on any path, a trickle on the avatar, a media answer cut once.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/codepage/CodePage.h"
#include "tests/faults/FaultFixture.h"
#include "tests/faults/NotTlsPeer.h"
#include "tests/support/RawServer.h"

namespace faulttest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
// The program's caps: a feed or play page, the avatar.
constexpr std::uint64_t kPageCap = 8 * kMiB;
constexpr std::uint64_t kAvatarCap = 16 * kMiB;
// A song larger than any cap (media files have none).
constexpr std::uint64_t kGeneratedMedia = 64 * kMiB;

enum class Path { FirstFeedPage, LaterFeedPage, PlayPage, Avatar, Media };

enum class Kind {
    Trickle,         // one byte every 200 ms, without end
    Stall,           // ten bytes of the body, then nothing
    Reset,           // ten bytes of the body, then a TCP reset
    ShortBody,       // ten bytes of the body, fewer than its Content-Length, then the close
    Burst5xx,        // three 502 answers, then the real one
    RedirectLoop,    // 302 to the very address asked for
    RedirectToFile,  // 302 to file:///etc/passwd
    RedirectToHttp,  // 302 from the https service to a plain http server
    Gzip,            // the body gzip-compressed, unasked for
    Oversized,       // eight times the path's cap; for a media file, which has none, 64 MiB
    InvalidUtf8,     // a play page in UTF-8 with byte sequences UTF-8 does not have
    InvalidGbk,      // titles, a nickname or a play page in GBK with sequences GBK does not have
    NotTls,          // a peer that answers the TLS handshake with plain bytes
};

// What a case's run must come to.
enum class Ends {
    Done,         // exit 0: every song in the folder with its bytes
    Unreachable,  // exit 3: "无法连接服务器：<reason>"; nothing written
    PageFailed,   // exit 1: "第2页解析失败：<reason>"; the first page's ten songs downloaded
    Unresolved,   // exit 1: the second song's play page failed ("1 首解析失败"), so the song
                  // fails for want of a link; the others downloaded
    NoLink,       // exit 1: the second song's play page came without a link; the song fails
                  // for want of it, the others downloaded
    SongFailed,   // exit 1: "歌2  下载失败：<reason>"; the others downloaded
    // The second song is either downloaded with its own bytes (exit 0) or failed and absent
    // (exit 1): never under its name with other bytes.
    IntactOrFailed,
};

struct Case {
    const char* name;
    Kind kind;
    Ends ends;
    // How the failure is named, up to the transport's own words in parentheses; empty when no
    // reason is shown.
    std::string reason;
    int retries = 1;
};

struct PathCase {
    Path path;
    Case fault;
};

void PrintTo(const PathCase& c, std::ostream* out) { *out << c.fault.name; }

// Peers the faults send the program to, for the whole test program.
std::unique_ptr<NotTlsPeer> notTls;
std::unique_ptr<testsupport::RawServer> plainHttp;

// A play page that declares `charset`, holds `noise` in its title and around its data, and gives
// `link` as the song's address.
std::string PlayPageWithNoise(const std::string& charset, const std::string& noise,
                              const std::string& link) {
    return "<!DOCTYPE html><html><head><meta charset=\"" + charset + "\"><title>" + noise +
           "</title></head><body><script>window.__DATA__ = {\"detail\":{\"song_name\":\"" + noise +
           "\",\"playurl\":\"" + link + "\",\"kg_nick\":\"" + noise +
           "\"}};</script></body></html>";
}

// Sequences UTF-8 does not have: a lead byte before ASCII, an encoded surrogate, an overlong
// slash, a five-byte form, a cut three-byte sequence.
const std::string kNotUtf8 = "\xC3\x28 \xED\xA0\x80 \xC0\xAF \xF8\x88\x80\x80\x80 \xE6\xAD";
// Sequences GBK does not have: 0xFF, a lead byte before a byte that cannot trail, and a lead
// byte at the very end (before the closing quote).
const std::string kNotGbk = "\xB8\xE8\xFF \x81\x7F \x81";

class PathFaultTest : public FaultFixture, public ::testing::WithParamInterface<PathCase> {
protected:
    static void SetUpTestSuite() {
        FaultFixture::SetUpTestSuite();
        notTls = std::make_unique<NotTlsPeer>(
            "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nnot tls at all\r\n");
        plainHttp = std::make_unique<testsupport::RawServer>(
            testsupport::RawServer::Reply(testsupport::RawServer::Ok("plain http")));
    }
    static void TearDownTestSuite() {
        notTls.reset();
        plainHttp.reset();
        FaultFixture::TearDownTestSuite();
    }

    void SetUp() override {
        FaultFixture::SetUp();
        static int serial = 0;
        ++serial;
        char uid[17];
        std::snprintf(uid, sizeof uid, "%016x", 0xfa000 + serial);
        uid_ = uid;
        prefix_ = "p" + std::to_string(serial) + "n";
    }

    std::string ShareId(int n) const { return prefix_ + std::to_string(n); }
    std::string MediaOf(int n) const { return "media of " + ShareId(n); }

    // What a case sets up.
    struct Arranged {
        fake::User user;
        std::optional<fake::Fault> fault;  // on the path's resource
        std::string host;                  // the program's service host; the service's when empty
    };

    // The path's user, "歌1" to "歌<songs>" with their media, and the fault of `kind` on the
    // path's resource, or on the user itself.
    Arranged Arrange(Path path, Kind kind) const {
        Arranged arranged{.user = {.nickname = "故障"_gbk}};
        fake::User& user = arranged.user;
        for (int n = 1; n <= Songs(path); ++n) {
            user.songs.push_back({.title = "歌"_gbk + Text(std::to_string(n)),
                                  .shareId = ShareId(n),
                                  .media = MediaOf(n)});
        }
        std::optional<fake::Fault>& fault = arranged.fault;
        switch (kind) {
            case Kind::Trickle:
                fault = fake::Fault{.drip = true, .dripInterval = 200ms};
                break;
            case Kind::Stall:
                fault = fake::Fault{.stallAfterBytes = 10};
                break;
            case Kind::Reset:
                fault = fake::Fault{.resetAfterBytes = 10};
                break;
            case Kind::ShortBody:
                fault = fake::Fault{.cutAfterBytes = 10};
                break;
            case Kind::Burst5xx:
                fault = fake::Fault{.failures = 3, .status = 502};
                break;
            case Kind::RedirectLoop:
                fault = fake::Fault{.redirectLoop = true};
                break;
            case Kind::RedirectToFile:
                fault = fake::Fault{.redirectTo = "file:///etc/passwd"};
                break;
            case Kind::RedirectToHttp:
                fault = fake::Fault{.redirectTo = plainHttp->Url("/downgraded")};
                break;
            case Kind::Gzip:
                fault = fake::Fault{.gzip = true};
                break;
            case Kind::Oversized:
                if (path == Path::Media) {
                    user.songs[Faulted(path) - 1].generatedMediaBytes = kGeneratedMedia;
                } else {
                    fault = fake::Fault{.oversizedBytes = 8 * Cap(path)};
                }
                break;
            case Kind::InvalidUtf8:
            case Kind::InvalidGbk:
                if (path == Path::PlayPage) {
                    const bool utf8 = kind == Kind::InvalidUtf8;
                    fault = fake::Fault{
                        .body = PlayPageWithNoise(utf8 ? "utf-8" : "gbk", utf8 ? kNotUtf8 : kNotGbk,
                                                  Service().MediaAddress(ShareId(Faulted(path))))};
                } else {
                    // Titles go into the feed raw, so the invalid bytes reach the parser as sent.
                    user.rawTitles = true;
                    user.nickname = Text(kNotGbk);
                    user.songs[Faulted(path) - 1].title = Text(kNotGbk);
                }
                break;
            case Kind::NotTls:
                if (path == Path::FirstFeedPage) {
                    arranged.host = notTls->Host();
                } else {
                    fault = fake::Fault{.redirectTo = "https://" + notTls->Host() + "/song"};
                }
                break;
        }
        return arranged;
    }

    static int Songs(Path path) { return path == Path::LaterFeedPage ? 12 : 3; }
    // The song the fault is about: the first on the second page, or the second of three.
    static int Faulted(Path path) { return path == Path::LaterFeedPage ? 11 : 2; }
    static std::uint64_t Cap(Path path) { return path == Path::Avatar ? kAvatarCap : kPageCap; }

    std::string Resource(Path path) const {
        switch (path) {
            case Path::FirstFeedPage:
                return "feed/" + uid_ + "/1";
            case Path::LaterFeedPage:
                return "feed/" + uid_ + "/2";
            case Path::PlayPage:
                return "play/" + ShareId(Faulted(path));
            case Path::Avatar:
                return "avatar/" + uid_;
            case Path::Media:
                break;
        }
        return "media/" + ShareId(Faulted(path));
    }

    // The exit status and what standard error names, as `c` says the run ends.
    static void ExpectTold(Path path, const Case& c, const RunResult& run) {
        if (c.ends == Ends::IntactOrFailed) {
            EXPECT_TRUE(run.status == 0 || run.status == 1) << run.status;
        } else {
            EXPECT_EQ(run.status, c.ends == Ends::Done ? 0 : c.ends == Ends::Unreachable ? 3 : 1);
        }
        const std::string song = "歌" + std::to_string(Faulted(path)) + "  ";
        switch (c.ends) {
            case Ends::Done:
                EXPECT_TRUE(HasLineStarting(
                    run.out, "下载结束：完成 " + std::to_string(Songs(path)) + " 首"));
                break;
            case Ends::Unreachable:
                EXPECT_TRUE(HasLineStarting(run.err, "无法连接服务器：" + c.reason));
                // Whatever broke the connection, no certificate was refused.
                EXPECT_EQ(run.err.find("证书"), std::string::npos);
                break;
            case Ends::PageFailed:
                EXPECT_TRUE(HasLineStarting(run.err, "第2页解析失败：" + c.reason));
                EXPECT_TRUE(HasLineStarting(run.err,
                                            "解析结束：列出 10 首，共 12 首；解析失败的页：第2页"));
                break;
            case Ends::Unresolved:
                EXPECT_TRUE(HasLineStarting(run.err, "解析结束：列出 3 首，共 3 首，1 首解析失败"));
                EXPECT_NE(run.err.find(song + "下载失败：没有歌曲链接"), std::string::npos);
                break;
            case Ends::NoLink:
                EXPECT_TRUE(HasLineStarting(run.err, "解析结束：列出 3 首，共 3 首"));
                EXPECT_FALSE(HasLineStarting(run.err, "解析结束：列出 3 首，共 3 首，"));
                EXPECT_NE(run.err.find(song + "下载失败：没有歌曲链接"), std::string::npos);
                break;
            case Ends::SongFailed:
                EXPECT_NE(run.err.find(song + "下载失败：" + c.reason), std::string::npos);
                break;
            case Ends::IntactOrFailed:
                EXPECT_NE(run.err.find(song + (run.status == 0 ? "下载完成" : "下载失败")),
                          std::string::npos);
                break;
        }
    }

    // Exactly the songs that were fetched, each whole, under names a file system shows: no
    // partial file under a song's name. Hidden: only the record and the faulted song's kept part.
    void ExpectFolder(Path path, const Case& c, const RunResult& run) const {
        if (c.ends == Ends::Unreachable) {
            EXPECT_TRUE(fs::is_empty(currentDirectory_))
                << "nothing is written before a user is found";
            return;
        }
        std::vector<std::string> expected;
        for (int n = 1; n <= Songs(path); ++n) {
            const bool missing = c.ends == Ends::PageFailed       ? n > 10
                                 : n != Faulted(path)             ? false
                                 : c.ends == Ends::IntactOrFailed ? run.status != 0
                                                                  : c.ends != Ends::Done;
            if (missing) continue;
            if (c.kind == Kind::Oversized && path == Path::Media && n == Faulted(path)) {
                std::string generated(kGeneratedMedia, '\0');
                for (std::uint64_t i = 0; i < kGeneratedMedia; ++i) {
                    generated[i] = fake::GeneratedByte(i);
                }
                expected.push_back(std::move(generated));
            } else {
                expected.push_back(MediaOf(n));
            }
        }
        const fs::path folder = currentDirectory_ / "K歌歌曲";
        std::vector<std::string> contents;
        for (const auto& [name, bytes] : VisibleFiles(folder)) {
            EXPECT_TRUE(name.ends_with(".m4a")) << name;
            const auto units = codepage::Decode(name, codepage::kUtf8);
            EXPECT_TRUE(units && units->find(u'\uFFFD') == std::u16string::npos)
                << "not UTF-8: " << name;
            contents.push_back(bytes);
        }
        std::sort(expected.begin(), expected.end());
        std::sort(contents.begin(), contents.end());
        EXPECT_TRUE(contents == expected)
            << contents.size() << " songs in the folder, " << expected.size() << " expected";
        const std::string part = "." + ShareId(Faulted(path)) + ".m4a.part";
        for (const std::string& name : HiddenFiles(folder)) {
            EXPECT_TRUE(name == ".karaoke-downloads.json" || name == ".karaoke-downloads.lock" ||
                        name == part || name == part + ".meta")
                << name;
        }
    }

    std::string uid_;
    std::string prefix_;
};

TEST_P(PathFaultTest, EndsWithinItsBoundsAndTellsTheTruth) {
    const auto [path, c] = GetParam();
    const Arranged arranged = Arrange(path, c.kind);
    Service().AddUser(uid_, arranged.user);
    if (arranged.fault) Service().SetFault(Resource(path), *arranged.fault);
    const int plainRequestsBefore = static_cast<int>(plainHttp->Requests().size());
    const int notTlsBefore = notTls->Connections();

    std::vector<std::string> args = {"download", uid_, "--no-tags", "--retries",
                                     std::to_string(c.retries)};
    for (const std::string& option : ServiceOptions(arranged.host)) args.push_back(option);
    // A hang guard, not a timing: every request is bounded (two seconds a page here, a second
    // without progress for a song), and the case fails only well beyond their sum.
    const auto guard =
        std::chrono::duration_cast<std::chrono::milliseconds>(8s + (c.retries + 1) * 5s);
    const RunResult run = Run(args, guard);
    SCOPED_TRACE("standard error:\n" + run.err + "standard output:\n" + run.out);
    EXPECT_LT(run.took, guard);
    ExpectTold(path, c, run);
    ExpectFolder(path, c, run);

    // The fault was met, and met as it was meant.
    switch (c.kind) {
        case Kind::RedirectToHttp:
            // Certificates are verified, so nothing may come over a connection anyone on the
            // way can change; the request routines behind the pages (WinHTTP's policy) refuse
            // the step down as well. The avatar's routine follows it on purpose (WinInet's
            // IGNORE_REDIRECT_TO_HTTP flag); a picture is all it can bring.
            if (path != Path::Avatar) {
                EXPECT_EQ(static_cast<int>(plainHttp->Requests().size()), plainRequestsBefore)
                    << "a request of the https service went out over plain http";
            }
            break;
        case Kind::NotTls:
            EXPECT_GT(notTls->Connections(), notTlsBefore);
            break;
        case Kind::Burst5xx:
            // Three failures and the answer: the burst was outlasted, not skipped (the walk
            // reads the first page as the lookup left it).
            EXPECT_EQ(Service().Answers(Resource(path)), 4);
            break;
        case Kind::Oversized:
            if (path == Path::Media) {
                if (kMemoryMeasurable) {
                    EXPECT_LT(run.memoryRise, static_cast<std::int64_t>(24 * kMiB))
                        << "a song streams to disk";
                }
            } else {
                // The body is dropped at the cap, once: too large is final.
                EXPECT_EQ(Service().Answers(Resource(path)), 1);
                if (kMemoryMeasurable) {
                    EXPECT_LT(run.memoryRise, static_cast<std::int64_t>(4 * Cap(path)))
                        << "at most about the cap of the answer is held";
                }
            }
            break;
        default:
            if (arranged.fault) {
                EXPECT_GT(Service().Answers(Resource(path)), 0);
            }
            break;
    }
}

std::vector<PathCase> Cases(Path path, std::vector<Case> cases) {
    std::vector<PathCase> all;
    for (Case& c : cases) all.push_back({path, std::move(c)});
    return all;
}

std::string CaseName(const ::testing::TestParamInfo<PathCase>& info) {
    return info.param.fault.name;
}

// The lookup: whatever breaks the page, the service is named unreachable (exit 3) and nothing is
// written; so is an answer that is no feed at all, which says nothing of the user.
INSTANTIATE_TEST_SUITE_P(
    FirstFeedPage, PathFaultTest,
    ::testing::ValuesIn(Cases(
        Path::FirstFeedPage,
        {
            {"Stall", Kind::Stall, Ends::Unreachable, "超时"},
            {"Reset", Kind::Reset, Ends::Unreachable, "传输中断：连接中断"},
            {"Burst5xx", Kind::Burst5xx, Ends::Done, "", 3},
            {"RedirectLoop", Kind::RedirectLoop, Ends::Unreachable, "没有回答：重定向次数过多"},
            {"RedirectToFile", Kind::RedirectToFile, Ends::Unreachable,
             "没有回答：重定向到不允许的地址"},
            {"RedirectToHttp", Kind::RedirectToHttp, Ends::Unreachable, ""},
            {"Gzip", Kind::Gzip, Ends::Unreachable, "回答没有 JSONP 包装"},
            {"Oversized", Kind::Oversized, Ends::Unreachable, "回答过大"},
            {"InvalidGbk", Kind::InvalidGbk, Ends::Done, ""},
            {"NotTls", Kind::NotTls, Ends::Unreachable, "没有回答：TLS 握手失败"},
        })),
    CaseName);

// The walk: the page is named as failed with its reason, the other pages' songs are downloaded.
INSTANTIATE_TEST_SUITE_P(
    LaterFeedPage, PathFaultTest,
    ::testing::ValuesIn(Cases(
        Path::LaterFeedPage,
        {
            {"Trickle", Kind::Trickle, Ends::PageFailed, "超时"},
            {"Stall", Kind::Stall, Ends::PageFailed, "超时"},
            {"Reset", Kind::Reset, Ends::PageFailed, "传输中断：连接中断"},
            {"ShortBody", Kind::ShortBody, Ends::PageFailed, "传输中断：回答不完整"},
            {"RedirectLoop", Kind::RedirectLoop, Ends::PageFailed, "没有回答：重定向次数过多"},
            {"RedirectToFile", Kind::RedirectToFile, Ends::PageFailed,
             "没有回答：重定向到不允许的地址"},
            {"RedirectToHttp", Kind::RedirectToHttp, Ends::PageFailed, ""},
            {"Gzip", Kind::Gzip, Ends::PageFailed, "回答没有 JSONP 包装"},
            {"Oversized", Kind::Oversized, Ends::PageFailed, "回答过大"},
            {"InvalidGbk", Kind::InvalidGbk, Ends::Done, ""},
            {"NotTls", Kind::NotTls, Ends::PageFailed, "没有回答：TLS 握手失败"},
        })),
    CaseName);

// A song's play page: the row is unresolved, and the song fails for want of a link.
INSTANTIATE_TEST_SUITE_P(
    PlayPage, PathFaultTest,
    ::testing::ValuesIn(Cases(Path::PlayPage,
                              {
                                  {"Trickle", Kind::Trickle, Ends::Unresolved, ""},
                                  {"Stall", Kind::Stall, Ends::Unresolved, ""},
                                  {"Reset", Kind::Reset, Ends::Unresolved, ""},
                                  {"ShortBody", Kind::ShortBody, Ends::Unresolved, ""},
                                  {"Burst5xx", Kind::Burst5xx, Ends::Done, "", 3},
                                  {"RedirectLoop", Kind::RedirectLoop, Ends::Unresolved, ""},
                                  {"RedirectToFile", Kind::RedirectToFile, Ends::Unresolved, ""},
                                  {"RedirectToHttp", Kind::RedirectToHttp, Ends::Unresolved, ""},
                                  {"Gzip", Kind::Gzip, Ends::NoLink, ""},
                                  {"Oversized", Kind::Oversized, Ends::Unresolved, ""},
                                  {"InvalidUtf8", Kind::InvalidUtf8, Ends::Done, ""},
                                  {"InvalidGbk", Kind::InvalidGbk, Ends::Done, ""},
                                  {"NotTls", Kind::NotTls, Ends::Unresolved, ""},
                              })),
    CaseName);

// The avatar: whatever it does, the lookup ends within its bound and the download goes on.
INSTANTIATE_TEST_SUITE_P(
    Avatar, PathFaultTest,
    ::testing::ValuesIn(Cases(Path::Avatar,
                              {
                                  {"Stall", Kind::Stall, Ends::Done, ""},
                                  {"Reset", Kind::Reset, Ends::Done, ""},
                                  {"ShortBody", Kind::ShortBody, Ends::Done, ""},
                                  {"RedirectLoop", Kind::RedirectLoop, Ends::Done, ""},
                                  {"RedirectToFile", Kind::RedirectToFile, Ends::Done, ""},
                                  {"RedirectToHttp", Kind::RedirectToHttp, Ends::Done, ""},
                                  {"Gzip", Kind::Gzip, Ends::Done, ""},
                                  {"Oversized", Kind::Oversized, Ends::Done, ""},
                                  {"NotTls", Kind::NotTls, Ends::Done, ""},
                              })),
    CaseName);

// A media file: the song fails with its reason and is not under its name; the others are
// downloaded. A song larger than any cap streams to disk.
INSTANTIATE_TEST_SUITE_P(
    Media, PathFaultTest,
    ::testing::ValuesIn(Cases(
        Path::Media,
        {
            {"Trickle", Kind::Trickle, Ends::SongFailed, "传输失败：超时"},
            {"Stall", Kind::Stall, Ends::SongFailed, "传输失败：超时"},
            {"Reset", Kind::Reset, Ends::SongFailed, "传输失败：连接中断"},
            {"ShortBody", Kind::ShortBody, Ends::SongFailed, "传输失败：回答不完整"},
            {"Burst5xx", Kind::Burst5xx, Ends::Done, "", 3},
            {"RedirectLoop", Kind::RedirectLoop, Ends::SongFailed, "传输失败：重定向次数过多"},
            {"RedirectToFile", Kind::RedirectToFile, Ends::SongFailed,
             "传输失败：重定向到不允许的地址"},
            {"RedirectToHttp", Kind::RedirectToHttp, Ends::SongFailed,
             "传输失败：重定向到不允许的地址"},
            {"Gzip", Kind::Gzip, Ends::IntactOrFailed, ""},
            {"Oversized", Kind::Oversized, Ends::Done, ""},
            {"NotTls", Kind::NotTls, Ends::SongFailed, "传输失败：TLS 握手失败"},
        })),
    CaseName);

}  // namespace
}  // namespace faulttest
