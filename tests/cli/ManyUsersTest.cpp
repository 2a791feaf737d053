// Several users in one run, users given as addresses or in a batch file, and playlists.
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/cli/CliFixture.h"

namespace fs = std::filesystem;

namespace clitest {
namespace {

using CliManyUsersTest = CliFixture;

// The address of `uid`'s page as a browser shows it.
std::string PageAddress(const std::string& uid) {
    // The UID sits in the middle of the query, with another parameter and a fragment after it, so
    // the extraction has to stop at the "&".
    return "https://node.example/personal?uid=" + uid + "&lang=zh_CN#songs";
}

TEST_F(CliManyUsersTest, AnAddressOrAShareMessageNamesItsUser) {
    // Three ways of giving the same user: a browser address, a bare UID wrapped in spaces, a tab
    // and CR LF, and an address embedded in share text. Each one must resolve to the same lookup.
    for (const std::string& given : {PageAddress(kTenSongs), " \t" + kTenSongs + "\r\n",
                                     "来听我的歌 " + PageAddress(kTenSongs) + " 复制链接打开"}) {
        const CliResult result = Run({"lookup", given});
        EXPECT_EQ(result.status, 0) << given;
        EXPECT_EQ(result.out, "昵称：十首\n歌曲：10 首\n页数：1\n") << given;
    }
    // The last request asks for page 1 of the bare UID, which shows that the address, the
    // whitespace and the share text were all stripped before the request was sent.
    EXPECT_EQ(Service().FeedRequests().back(), "1/" + kTenSongs);
}

TEST_F(CliManyUsersTest, ABadAddressOrUidIsRefusedBeforeAnyRequest) {
    struct Case {
        std::string given;
        std::string err;
    } cases[] = {
        {"https://node.example/p?uid=", "地址中 uid= 后面没有 UID\n"},
        {"https://node.example/p?uid=" + kTenSongs + "&uid=" + kTwentyFive,
         "地址中有不止一个 uid=，无法确定是哪位用户；请只给出一位用户的地址\n"},
        {"https://node.example/p?uid=12345", "uid错误，请重新输入\n"},
        // The length is right, but no user's UID holds a space: never sent.
        {"0000000 00000c10", "uid输入错误，请重新输入！\n该用户没有歌曲\n"},
    };
    // All of these cases are refused locally. The one with a space inside a UID of the right
    // length gets the unknown-user message even though the service is never asked.
    const std::size_t before = Service().FeedRequests().size();
    for (const Case& c : cases) {
        const CliResult result = Run({"list", c.given});
        EXPECT_EQ(result.status, 2) << c.given;
        EXPECT_EQ(result.out, "") << c.given;
        EXPECT_EQ(result.err, c.err) << c.given;
    }
    EXPECT_EQ(Service().FeedRequests().size(), before);
}

TEST_F(CliManyUsersTest, EachUserIsHandledInTurnUnderItsOwnHeadingWithASummary) {
    // The unknown user in the middle does not stop the run: the users after it are still handled,
    // and the exit status is the worst one among them.
    const CliResult result = Run({"lookup", kTenSongs, kUnknown, PageAddress(kDated)});
    EXPECT_EQ(result.status, 2);  // the worst of the users'
    // On standard output, only the users who were found get a heading, shown as nickname and UID.
    // The summary then has one line per user in the order given, and an unknown user appears there
    // by its UID along with its error.
    EXPECT_EQ(result.out, "== 十首 (" + kTenSongs +
                              ") ==\n昵称：十首\n歌曲：10 首\n页数：1\n"
                              "== 日期 (" +
                              kDated +
                              ") ==\n昵称：日期\n歌曲：6 首\n页数：1\n"
                              "汇总：\n"
                              "十首 (" +
                              kTenSongs + ")：歌曲 10 首\n" + kUnknown +
                              "：uid输入错误，请重新输入！\n"
                              "日期 (" +
                              kDated + ")：歌曲 6 首\n");
    // Standard error opens every user's section with a heading that shows only the UID, found or
    // not, and the unknown user's error lines appear under its own heading.
    EXPECT_EQ(result.err, "== " + kTenSongs + " ==\n== " + kUnknown +
                              " ==\nuid输入错误，请重新输入！\n该用户没有歌曲\n== " + kDated +
                              " ==\n");

    // Several users' JSON lines say whose song each is.
    const CliResult json = Run({"list", "--json", "--items", "1", kTenSongs, kDated});
    EXPECT_EQ(json.status, 0);
    const std::vector<std::string> lines = Lines(json.out);
    // Seven lines are expected: a heading and a JSON line for each of the two users, followed by
    // the summary heading and one summary line per user. The JSON lines, at indices 1 and 3, each
    // carry a "uid" field at the end.
    ASSERT_EQ(lines.size(), 7u) << json.out;
    EXPECT_TRUE(lines[1].ends_with(",\"uid\":\"" + kTenSongs + "\"}")) << lines[1];
    EXPECT_TRUE(lines[3].ends_with(",\"uid\":\"" + kDated + "\"}")) << lines[3];
}

TEST_F(CliManyUsersTest, ByUserGivesEachUserAFolderOfItsOwnWithItsOwnRecord) {
    // With --by-user, each user gets a folder named "nickname (uid)" under the download folder;
    // here the second user's folder falls back to the bare UID.
    const CliResult result =
        Run({"download", "--by-user", "--no-tags", "--items", "1-2", kTenSongs, kNoName});
    EXPECT_EQ(result.status, 0) << result.err;
    const std::string tenSongs = "K歌歌曲/十首 (" + kTenSongs + ")/";
    // A nickname made of nothing a file name can hold gives way to the UID.
    const std::string noName = "K歌歌曲/" + kNoName + "/";
    // FilesIn keys are paths relative to the directory it is given. Only the four songs are
    // expected here, even though each user folder also holds its own record file, which is checked
    // separately below.
    EXPECT_EQ(FilesIn(currentDirectory_), (std::map<std::string, std::string>{
                                              {tenSongs + "第1首1.m4a", Media("media 1")},
                                              {tenSongs + "第2首1.m4a", Media("media 2")},
                                              {noName + "甲1.m4a", Media("a")},
                                              {noName + "乙1.m4a", Media("b")},
                                          }));
    EXPECT_TRUE(fs::exists(currentDirectory_ / tenSongs / ".karaoke-downloads.json"));
    EXPECT_TRUE(fs::exists(currentDirectory_ / noName / ".karaoke-downloads.json"));
    // The summary prints the second user's nickname as it stands, not the UID that named its
    // folder; each line reports 2 done, 0 already present and 0 failed.
    EXPECT_TRUE(result.out.ends_with("汇总：\n十首 (" + kTenSongs +
                                     ")：下载结束：完成 2 首，已有 0 首，失败 0 首\n//** (" +
                                     kNoName + ")：下载结束：完成 2 首，已有 0 首，失败 0 首\n"))
        << result.out;

    // Without --by-user every song goes into the one folder, as for one user.
    const CliResult together = Run({"download", "--no-tags", "--items", "1", kTenSongs, kNoName});
    EXPECT_EQ(together.status, 0);
    EXPECT_EQ(FilesIn(currentDirectory_ / "K歌歌曲").count("第1首1.m4a"), 1u);
    EXPECT_EQ(FilesIn(currentDirectory_ / "K歌歌曲").count("甲1.m4a"), 1u);
}

TEST_F(CliManyUsersTest, ABatchFileListsUsersOneALineEachHandledOnce) {
    // The batch file mixes a comment, a blank line, CR LF, leading spaces, an indented comment
    // holding a UID, and a repeat of the first UID.
    std::ofstream(currentDirectory_ / "users.txt")
        << "# the family\n\n"
        << kTenSongs << "\r\n  " << PageAddress(kDated) << "\n"
        << "   # not this one: " << kTwentyFive << "\n"
        << kTenSongs << "\n";
    const std::size_t before = Service().FeedRequests().size();
    const CliResult result = Run({"lookup", PageAddress(kTenSongs), "--batch-file", "users.txt"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "== " + kTenSongs + " ==\n== " + kDated + " ==\n");
    // The command-line address and the file both name the same user twice, yet only two feed
    // requests are made: each user is handled once, in the order the users were first given.
    EXPECT_EQ(Service().FeedRequests().size() - before, 2u);

    // "-" reads the list from standard input; the last line there has no newline and is still
    // read.
    standardInput_ = kNoName + "\n" + kDated;
    const CliResult piped = Run({"lookup", "--batch-file", "-"});
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.err, "== " + kNoName + " ==\n== " + kDated + " ==\n");

    const auto refused = [this](const std::string& bytes) {
        // The file is written in binary so the test's bytes reach the file unchanged on every
        // platform.
        std::ofstream(currentDirectory_ / "bad.txt", std::ios::binary) << bytes;
        return Run({"download", "--batch-file=bad.txt"});
    };
    const std::string tryHelp = "\n用“karaoke-downloader-cli --help”查看用法。\n";
    // An empty file, and a file holding only a comment and blank lines, are both refused as naming
    // no UID, with status 2 and a pointer to --help.
    for (const std::string& bytes : {std::string(), std::string("# only a comment\n\n  \n")}) {
        const CliResult empty = refused(bytes);
        EXPECT_EQ(empty.status, 2);
        EXPECT_EQ(empty.err, "karaoke-downloader-cli: 批处理文件“bad.txt”中没有 UID" + tryHelp);
    }
    // The file's first line is a valid UID, but the bytes after it are not UTF-8, so the whole
    // file is refused and nothing is downloaded.
    const CliResult notUtf8 = refused(kTenSongs + "\n\xb8\xe8\n");
    EXPECT_EQ(notUtf8.status, 2);
    EXPECT_EQ(notUtf8.err, "karaoke-downloader-cli: 批处理文件“bad.txt”不是 UTF-8 文本" + tryHelp);
    EXPECT_FALSE(fs::exists(currentDirectory_ / "K歌歌曲"));
}

TEST_F(CliManyUsersTest, ABatchFileIsReadAsEditorsSaveIt) {
    // 10 << 10 is 10240 dashes, which puts the address that follows them beyond any short line
    // buffer.
    const std::string kLong(10 << 10, '-');  // a line of 10 KB with the address at its end
    struct Case {
        const char* label;
        std::string bytes;
    } cases[] = {
        {"a byte order mark", "\xEF\xBB\xBF" + kTenSongs + "\n" + kDated + "\n"},
        {"CR LF", kTenSongs + "\r\n" + kDated + "\r\n"},
        {"tabs", "\t" + kTenSongs + "\t\n\t# " + kTwentyFive + "\n" + kDated + "\t\r\n"},
        {"comments holding addresses", "# retired: " + PageAddress(kTwentyFive) + "\n" + kTenSongs +
                                           "\n  #" + PageAddress(kNoName) + "\n\xE3\x80\x80# " +
                                           PageAddress(kNoName) + "\n" + kDated},
        {"lines of only spaces", " \n" + kTenSongs + "\n   \n \t \r\n" + kDated + "\n"},
        {"a line of 10 KB", kTenSongs + "\n" + kLong + " " + PageAddress(kDated) + "\n"},
    };
    for (const Case& c : cases) {
        std::ofstream(currentDirectory_ / "family.txt", std::ios::binary) << c.bytes;
        const std::size_t before = Service().FeedRequests().size();
        const CliResult result = Run({"lookup", "--batch-file", "family.txt"});
        EXPECT_EQ(result.status, 0) << c.label << "\n" << result.err;
        EXPECT_EQ(result.err, "== " + kTenSongs + " ==\n== " + kDated + " ==\n") << c.label;
        // Whatever the encoding details, each case must produce exactly the two users' lookups,
        // and nothing that is in a comment.
        EXPECT_EQ(Service().FeedRequests().size() - before, 2u) << c.label;
    }
}

TEST_F(CliManyUsersTest, ABatchFilesLineThatNamesNoUserIsNamedBeforeAnyRequest) {
    const std::string head = "# the family\n" + kTenSongs + "\n";
    struct Case {
        const char* label;
        std::string bytes;
        std::string problem;
    } cases[] = {
        {"too short", head + "12345\n" + kDated,
         "family.txt 第 3 行：“12345”不是 UID（UID 为 16 个字符）"},
        {"a space inside", head + "0000000 00000c10\n",
         "family.txt 第 3 行：“0000000 00000c10”中有 UID 里不会有的字符"},
        {"an address without the UID", head + "https://node.example/p?uid=&lang=zh_CN\n",
         "family.txt 第 3 行：地址中 uid= 后面没有 UID"},
        {"an address with two", head + PageAddress(kTenSongs) + "&uid=" + kDated + "\n",
         "family.txt 第 3 行：地址中有不止一个 uid=，无法确定是哪位用户；请只给出一位用户的地址"},
        {"after a byte order mark and CR LF", "\xEF\xBB\xBF\r\n# the family\r\nabc\r\n",
         "family.txt 第 3 行：“abc”不是 UID（UID 为 16 个字符）"},
        {"10 KB of no address", head + std::string(10 << 10, 'x') + "\n",
         "family.txt 第 3 行：“" + std::string(40, 'x') + "…”不是 UID（UID 为 16 个字符）"},
    };
    const std::size_t before = Service().FeedRequests().size();
    for (const Case& c : cases) {
        std::ofstream(currentDirectory_ / "family.txt", std::ios::binary) << c.bytes;
        const CliResult result = Run({"download", "--batch-file", "family.txt"});
        EXPECT_EQ(result.status, 2) << c.label;
        EXPECT_EQ(result.out, "") << c.label;
        EXPECT_EQ(result.err, "karaoke-downloader-cli: " + c.problem +
                                  "\n用“karaoke-downloader-cli --help”查看用法。\n")
            << c.label;
    }
    // When the list comes from standard input, the message uses "标准输入" where the file name would
    // go.
    standardInput_ = head + "12345\n";
    const CliResult piped = Run({"download", "--batch-file", "-"});
    EXPECT_EQ(piped.status, 2);
    EXPECT_EQ(piped.err,
              "karaoke-downloader-cli: 标准输入 第 3 行：“12345”不是 UID（UID 为 16 个字符）\n"
              "用“karaoke-downloader-cli --help”查看用法。\n");
    EXPECT_EQ(Service().FeedRequests().size(), before);
    EXPECT_FALSE(fs::exists(currentDirectory_ / "K歌歌曲"));
}

TEST_F(CliManyUsersTest, APlaylistNamesTheUsersSongsOnDiskInFeedOrder) {
    // The first run fetches songs 2 and 4 of six; the second adds 1; the playlist is rewritten.
    Run({"download", kDated, "--no-tags", "--items", "2,4"});
    // This second run asks only for song 1, yet the playlist lists every song of the user that is
    // on disk, 3 in all, in feed order 1, 2, 4.
    const CliResult result = Run({"download", kDated, "--no-tags", "--items", "1", "--playlist"});
    EXPECT_EQ(result.status, 0) << result.err;
    // The playlist is named after the user's nickname and sits in the download folder.
    const fs::path playlist = currentDirectory_ / "K歌歌曲" / "日期.m3u8";
    EXPECT_TRUE(result.out.ends_with("播放列表：" + playlist.string() + "（3 首）\n"))
        << result.out;
    std::ifstream in(playlist, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    // Each entry is an #EXTINF line with an unknown duration (-1) and the title, followed by the
    // file name relative to the playlist.
    EXPECT_EQ(Lines(text), (std::vector<std::string>{
                               "#EXTM3U",
                               "#EXTINF:-1,月亮代表我的心",
                               "月亮代表我的心1.m4a",
                               "#EXTINF:-1,Yesterday",
                               "Yesterday1.m4a",
                               "#EXTINF:-1,Hello",
                               "Hello1.m4a",
                           }));

    // A song removed from the folder leaves the playlist at the next run; the setting asks too.
    fs::remove(currentDirectory_ / "K歌歌曲" / "Yesterday1.m4a");
    // The settings file under SettingsHome stands in for --playlist. It is removed right after the
    // run so that later tests do not pick it up.
    const fs::path settings = SettingsHome() / "config" / "karaoke-downloader";
    fs::create_directories(settings);
    std::ofstream(settings / "karaoke-downloader.conf") << "playlist=true\n";
    const CliResult again = Run({"download", kDated, "--no-tags", "--items", "4"});
    fs::remove(settings / "karaoke-downloader.conf");
    EXPECT_EQ(again.status, 0) << again.err;
    std::ifstream reread(playlist, std::ios::binary);
    const std::string rewritten((std::istreambuf_iterator<char>(reread)), {});
    // Song 4 was already on disk and Yesterday's file is gone, so the rewritten playlist holds
    // only the two songs found in the folder.
    EXPECT_EQ(rewritten,
              "#EXTM3U\n#EXTINF:-1,月亮代表我的心\n月亮代表我的心1.m4a\n"
              "#EXTINF:-1,Hello\nHello1.m4a\n");
}

}  // namespace
}  // namespace clitest
