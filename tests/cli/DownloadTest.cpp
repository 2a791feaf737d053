// download, as a user runs it: files, summary, progress and exit status.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "backup/DownloadRecord.h"
#include "cli/TerminalText.h"
#include "tests/cli/CliFixture.h"

namespace fs = std::filesystem;

namespace clitest {
namespace {

using CliDownloadTest = CliFixture;

TEST_F(CliDownloadTest, FailedSongsAreListedWithTheirReasonAndFailTheRun) {
    // One song at a time, so the lines come in list order; the fixture's songs are no MP4 files.
    const CliResult result = Run({"download", kSomeFail, "-j1", "--no-tags"});
    EXPECT_EQ(result.status, 1);
    const fs::path folder = currentDirectory_ / "K歌歌曲";
    EXPECT_EQ(FilesIn(currentDirectory_), (std::map<std::string, std::string>{
                                              {"K歌歌曲/好歌1.m4a", Media("good one")},
                                              {"K歌歌曲/又一首1.m4a", Media("good two")},
                                          }));
    // The result line comes last, where a terminal leaves it in view.
    EXPECT_EQ(result.out, "下载目录：" + folder.string() +
                              "\n"
                              "下载失败的歌曲：\n"
                              "2\t无链接\t没有歌曲链接\n"
                              "3\t缺失\t服务器回答 HTTP 404\n"
                              "4\t本地\t不是 http 或 https 链接\n"
                              "下载结束：完成 2 首，已有 0 首，失败 3 首\n");
    // Plain progress lines, one per song, after the walk's page status.
    const std::vector<std::string> err = Lines(result.err);
    ASSERT_EQ(err.size(), 7u) << result.err;
    EXPECT_EQ(err[0], "第1页，解析完成");
    EXPECT_EQ(err[1], "解析结束：列出 5 首，共 5 首");
    EXPECT_TRUE(err[2].starts_with("[1/5] 好歌  下载完成：13 B")) << err[2];
    EXPECT_EQ(err[3], "[2/5] 无链接  下载失败：没有歌曲链接");
    EXPECT_EQ(err[4], "[3/5] 缺失  下载失败：服务器回答 HTTP 404");
    EXPECT_EQ(err[5], "[4/5] 本地  下载失败：不是 http 或 https 链接");
    EXPECT_TRUE(err[6].starts_with("[5/5] 又一首  下载完成：13 B")) << err[6];
}

TEST_F(CliDownloadTest, EverySongDownloadedIntoTheChosenFolderEndsWithStatusZero) {
    const fs::path absolute = currentDirectory_ / "absolute" / "歌";
    struct Case {
        std::vector<std::string> args;
        fs::path folder;
    };
    const std::vector<Case> cases = {
        {{"download", kTenSongs, "-o", "backup/songs"}, currentDirectory_ / "backup/songs"},
        {{"download", "--output=" + absolute.string(), kTenSongs}, absolute},
        {{"-obackup2", "download", kTenSongs}, currentDirectory_ / "backup2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder.string());
        std::vector<std::string> args = c.args;
        args.push_back("--no-tags");  // the fixture's songs are no MP4 files
        const CliResult result = Run(args);
        EXPECT_EQ(result.status, 0) << result.err;
        std::map<std::string, std::string> expected;
        for (int n = 1; n <= 10; ++n) {
            expected["第" + std::to_string(n) + "首1.m4a"] = Media("media " + std::to_string(n));
        }
        EXPECT_EQ(FilesIn(c.folder), expected);
        EXPECT_EQ(result.out, "下载目录：" + c.folder.string() +
                                  "\n下载结束：完成 10 首，已有 0 首，失败 0 首\n");
    }
    EXPECT_FALSE(fs::exists(currentDirectory_ / "K歌歌曲")) << "no default folder beside -o";
}

TEST_F(CliDownloadTest, ASongTheUserChangedIsKeptAndItsLineSaysSo) {
    ASSERT_EQ(Run({"download", kTenSongs, "--no-tags"}).status, 0);
    const fs::path folder = currentDirectory_ / "K歌歌曲";
    std::ofstream(folder / "第3首1.m4a", std::ios::binary | std::ios::app) << " retagged";
    const CliResult again = Run({"download", kTenSongs, "--no-tags", "--force", "-j1"});
    EXPECT_EQ(again.status, 0);
    const auto files = FilesIn(folder);
    EXPECT_EQ(files.size(), 10u);
    EXPECT_EQ(files.at("第3首1.m4a"), Media("media 3") + " retagged");
    const std::vector<std::string> err = Lines(again.err);
    EXPECT_NE(std::find(err.begin(), err.end(), "[3/10] 第3首  已下载（已改动，保留）"), err.end())
        << again.err;
    EXPECT_TRUE(Lines(again.out).back().starts_with("下载结束：完成 9 首，已有 1 首，失败 0 首"))
        << again.out;
}

TEST_F(CliDownloadTest, AUserWithoutSongsGetsNoFolder) {
    const CliResult result = Run({"download", kNoSongs});
    EXPECT_EQ(result.status, 0);
    EXPECT_FALSE(fs::exists(currentDirectory_ / "K歌歌曲"));
    EXPECT_EQ(result.err, "该用户没有歌曲\n解析结束：列出 0 首，共 0 首\n");
}

TEST_F(CliDownloadTest, SongsLeftWithoutTagsAreCountedByReasonOrNamed) {
    // The fixture's songs are no MP4 files: kept as they came, without tags.
    const CliResult result = Run({"download", kTenSongs});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(
        Lines(result.out),
        (std::vector<std::string>{"下载目录：" + (currentDirectory_ / "K歌歌曲").string(),
                                  "未写入标签的歌曲：", "10 首未写入标签：不是 MP4 文件",
                                  "下载结束：完成 10 首，已有 0 首，失败 0 首；10 首未写入标签"}));
    const CliResult named = Run({"download", kOddNames, "--verbose"});
    EXPECT_EQ(named.status, 0);
    EXPECT_EQ(Lines(named.out).at(2), "1\ttab here \"q\" back\\slash\t未写入标签：不是 MP4 文件");
}

TEST_F(CliDownloadTest, AnUnusableRecordIsSetAsideAndTheResultLineSaysSo) {
    const fs::path folder = currentDirectory_ / "K歌歌曲";
    fs::create_directories(folder);
    std::ofstream(folder / ".karaoke-downloads.json") << "{\"songs\": [";
    const CliResult result = Run({"download", kTenSongs, "--no-tags", "--items", "1"});
    EXPECT_EQ(result.status, 0);
    const std::string last = Lines(result.out).back();
    const std::string said = "下载结束：完成 1 首，已有 0 首，失败 0 首；下载记录 " +
                             (folder / ".karaoke-downloads.json").string() +
                             " 无法使用（不是 JSON（";
    EXPECT_TRUE(last.starts_with(said)) << last;
    EXPECT_NE(last.find("字节））；已改名为 .karaoke-downloads.json.unreadable-"),
              std::string::npos)
        << last;
    EXPECT_TRUE(last.ends_with("，本次从空记录开始")) << last;
}

TEST_F(CliDownloadTest, AFolderThatCannotBeMadeFailsEverySongAndKeepsTheUsersFile) {
    std::ofstream(currentDirectory_ / "K歌歌曲") << "a file of the user";
    const CliResult result = Run({"download", kSomeFail, "--no-tags"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(FilesIn(currentDirectory_),
              (std::map<std::string, std::string>{{"K歌歌曲", "a file of the user"}}));
    const std::string why =
        "下载目录无法创建（已有同名文件）：" + (currentDirectory_ / "K歌歌曲").string();
    // Five songs that failed for one reason are counted in one line, unless asked to name them.
    EXPECT_EQ(Lines(result.out),
              (std::vector<std::string>{"下载目录：" + (currentDirectory_ / "K歌歌曲").string(),
                                        "下载失败的歌曲：", "5 首下载失败：" + why, why}));
    const std::vector<std::string> out =
        Lines(Run({"download", kSomeFail, "--no-tags", "--verbose"}).out);
    ASSERT_EQ(out.size(), 8u);
    EXPECT_EQ(out[2], "1\t好歌\t" + why);
    EXPECT_EQ(out[6], "5\t又一首\t" + why);
    EXPECT_EQ(out[7], why);

    // Also without a song to put in it.
    const CliResult empty = Run({"download", kNoSongs});
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(Lines(empty.out).at(1), why);
}

TEST_F(CliDownloadTest, OnATerminalProgressIsOneLiveLineWithinTheWidth) {
    constexpr int kColumns = 60;
    const CliResult result = Run({"download", kOddNames, "-j1", "--no-tags"}, {}, true, kColumns);
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.err.find("下载中 2/2 [#####-----] 50%"), std::string::npos)
        << "the overall bar after the first song";
    EXPECT_TRUE(result.err.ends_with("\r\x1b[K")) << "the live line is gone at the end";
    // Every piece the terminal shows (between line breaks and returns) fits the width, and
    // holds no escape sequence but the line eraser.
    std::string shown = result.err;
    for (std::size_t at; (at = shown.find("\x1b[K")) != std::string::npos;) shown.erase(at, 3);
    EXPECT_EQ(shown.find_first_of("\x1b\x07"), std::string::npos);
    std::size_t start = 0;
    for (std::size_t end; start < shown.size(); start = end + 1) {
        end = shown.find_first_of("\r\n", start);
        if (end == std::string::npos) end = shown.size();
        EXPECT_LT(cli::DisplayWidth(shown.substr(start, end - start)), kColumns);
    }
    EXPECT_NE(result.err.find("[2/2] 歌 ]0;title 尾  下载完成："), std::string::npos);
}

TEST_F(CliDownloadTest, AnInterruptStopsTheDownloadAndLeavesNoPartialFile) {
    std::stop_source interrupt;
    CliResult result;
    std::thread command([&] { result = Run({"download", kStalls}, interrupt.get_token()); });

    // The stalled second song is under way once the first one is in and a file beside it has
    // bytes (the songs start side by side).
    const fs::path folder = currentDirectory_ / "K歌歌曲";
    const auto partialHasBytes = [&] {
        std::error_code error;
        if (!fs::exists(folder / "先到1.m4a", error)) return false;
        for (const auto& entry : fs::directory_iterator(folder, error)) {
            if (entry.path().filename() != "先到1.m4a" && entry.file_size(error) > 0) return true;
        }
        return false;
    };
    const bool sawPartial = WaitFor(partialHasBytes);
    interrupt.request_stop();
    command.join();

    ASSERT_TRUE(sawPartial) << "the second song never started";
    EXPECT_EQ(result.status, 130);
    EXPECT_EQ(FilesIn(currentDirectory_),
              (std::map<std::string, std::string>{{"K歌歌曲/先到1.m4a", Media("first")}}));
    EXPECT_EQ(result.out, "") << "no summary for a stopped run";
    // What was done (the first song may be still ending) comes before the last line.
    EXPECT_NE(result.err.find("\n已停止：完成 "), std::string::npos) << result.err;
    EXPECT_TRUE(result.err.ends_with("失败 0 首\nkaraoke-downloader-cli: 已中断\n")) << result.err;
    // The walk went through every page, the download did not end: no backup is recorded.
    const std::optional<backup::DownloadRecord::UserState> user =
        backup::DownloadRecord::Load(folder).User(kStalls);
    ASSERT_TRUE(user);
    EXPECT_EQ(user->nickname, "卡住");
    EXPECT_TRUE(user->lastFullWalkNs);
    EXPECT_EQ(user->lastBackupNs, std::nullopt);
}

}  // namespace
}  // namespace clitest
