// What the command line's exit status and standard error say when the service misbehaves.
#include <string>
#include <vector>

#include "tests/cli/CliFixture.h"

namespace clitest {
namespace {

using CliFaultTest = CliFixture;

// Three songs whose share ids start with `prefix`.
fake::User ThreeSongs(const std::string& prefix) {
    // Each song's media bytes are its share id, so every song's content differs and can be traced
    // to its id. For example, ThreeSongs("da") gives titles s1 to s3 with ids and media da1, da2
    // and da3.
    fake::User user{.nickname = Text("n")};
    for (int n = 1; n <= 3; ++n) {
        const std::string id = prefix + std::to_string(n);
        user.songs.push_back({.title = Text("s" + std::to_string(n)), .shareId = id, .media = id});
    }
    return user;
}

TEST_F(CliFaultTest, AnUnreachableServiceExitsWithThreeAndSaysWhy) {
    const std::string uid = "00000000000000d1";
    Service().AddUser(uid, ThreeSongs("da"));
    // Only the user's first feed page fails. Lookup, list and download all exit 3 with empty
    // standard output, so this page must stop each command before it lists or writes anything.
    Service().SetFault("feed/" + uid + "/1", {.status = 503});
    for (const char* command : {"lookup", "list", "download"}) {
        SCOPED_TRACE(command);
        const CliResult result = Run({command, uid});
        EXPECT_EQ(result.status, 3);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "无法连接服务器：服务器回答 HTTP 503\n");
    }
    // Download also left nothing behind in the working directory, so this fault stops it before
    // any folder is made.
    EXPECT_TRUE(FilesIn(currentDirectory_).empty());
}

TEST_F(CliFaultTest, OnATerminalTheLookupSaysWhatItWaitsFor) {
    const std::string uid = "00000000000000d7";
    Service().AddUser(uid, ThreeSongs("dw"));
    // The first two answers to page 1 fail and the third succeeds. Exit status 0 therefore needs
    // the default retry count to allow at least two retries.
    Service().SetFault("feed/" + uid + "/1", {.failures = 2, .status = 503});
    // The third argument of Run is the case where the waiting lines are expected on standard
    // error.
    const CliResult result = Run({"lookup", uid}, {}, true);
    EXPECT_EQ(result.status, 0);
    for (const char* waiting :
         {"正在连接…", "等待服务器回答…", "第 1 次重试，1 秒后…", "第 2 次重试，1 秒后…"}) {
        EXPECT_NE(result.err.find(waiting), std::string::npos) << waiting << "\n" << result.err;
    }
    // As plain lines nothing of it is written.
    Service().SetFault("feed/" + uid + "/1", {.failures = 1, .status = 503});
    // Without the third argument, the same kind of retry still happens, but standard error stays
    // empty.
    EXPECT_EQ(Run({"lookup", uid}).err, "");
}

TEST_F(CliFaultTest, AFailedPageOrSongNamesItselfAndExitsWithOne) {
    const std::string uid = "00000000000000d2";
    fake::User user = ThreeSongs("db");
    // Songs 4 to 12 all share the media bytes "m". Only their number matters: it takes the user to
    // twelve songs.
    for (int n = 4; n <= 12; ++n) {
        user.songs.push_back({.title = Text("s" + std::to_string(n)),
                              .shareId = "db" + std::to_string(n),
                              .media = "m"});
    }
    Service().AddUser(uid, user);
    // Twelve songs at ten per page put songs 11 and 12 on page 2. Failing that page gives "10
    // done, 2 unlisted", and both list and download exit 1.
    Service().SetFault("feed/" + uid + "/2", {.status = 500});
    const CliResult list = Run({"list", uid});
    EXPECT_EQ(list.status, 1);
    EXPECT_NE(list.err.find("第2页：服务器回答 HTTP 500\n"), std::string::npos) << list.err;
    const CliResult download = Run({"download", uid});
    EXPECT_EQ(download.status, 1);
    EXPECT_NE(download.err.find("第2页：服务器回答 HTTP 500\n"), std::string::npos);
    EXPECT_NE(download.out.find("下载结束：完成 10 首，已有 0 首，失败 0 首；未列出 2 首（第 2 "
                                "页解析失败）；"),
              std::string::npos)
        << download.out;

    const std::string unresolved = "00000000000000d3";
    Service().AddUser(unresolved, ThreeSongs("dc"));
    // A failed play page keeps the song's row, with an empty last column ("2\ts2\t"), and makes
    // list exit 1.
    Service().SetFault("play/dc2", {.status = 404});
    const CliResult withHole = Run({"list", unresolved});
    EXPECT_EQ(withHole.status, 1);
    EXPECT_NE(withHole.out.find("2\ts2\t\n"), std::string::npos) << withHole.out;

    // No song to write: no folder for it.
    const std::string noLinks = "00000000000000d6";
    Service().AddUser(noLinks, ThreeSongs("df"));
    for (const char* song : {"play/df1", "play/df2", "play/df3"}) {
        Service().SetFault(song, {.status = 404});
    }
    // All three play pages fail, so nothing is written. Each row notes a missing link, three count
    // as failed, and the -o folder is never created.
    const CliResult nothing = Run({"download", noLinks, "-o", "no-links"});
    EXPECT_EQ(nothing.status, 1);
    EXPECT_NE(nothing.out.find("1\ts1\t没有歌曲链接\n"), std::string::npos) << nothing.out;
    EXPECT_NE(nothing.out.find("下载结束：完成 0 首，已有 0 首，失败 3 首\n"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(currentDirectory_ / "no-links"));
}

TEST_F(CliFaultTest, AFeedThatListsFewerSongsThanItCountsFailsTheDownload) {
    const std::string uid = "00000000000000d5";
    fake::User user = ThreeSongs("de");
    user.reportedCount = 5;
    Service().AddUser(uid, user);
    const CliResult download = Run({"download", uid, "--no-tags"});
    EXPECT_EQ(download.status, 1);
    EXPECT_NE(
        download.out.find("下载结束：完成 3 首，已有 0 首，失败 0 首；未列出 2 首（服务只列出 "
                          "3 首）\n"),
        std::string::npos)
        << download.out;
}

TEST_F(CliFaultTest, RetriesFollowTheOption) {
    const std::string uid = "00000000000000d4";
    Service().AddUser(uid, ThreeSongs("dd"));
    Service().SetFault("play/dd1", {.failures = 1, .status = 503});
    // With --retries 0 one failure is final: the play page is answered once and list exits 1.
    EXPECT_EQ(Run({"list", uid, "--retries", "0"}).status, 1);
    EXPECT_EQ(Service().Answers("play/dd1"), 1);
    Service().SetFault("play/dd2", {.failures = 1, .status = 503});
    // The --retries=1 form also works when placed before the uid. The second answer succeeds, so
    // the play page is answered twice and list exits 0.
    EXPECT_EQ(Run({"list", "--retries=1", uid}).status, 0);
    EXPECT_EQ(Service().Answers("play/dd2"), 2);
}

}  // namespace
}  // namespace clitest
