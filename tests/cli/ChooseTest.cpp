// Choosing songs: --items, --match, --since and --until on list and download.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/cli/CliFixture.h"

namespace fs = std::filesystem;

namespace clitest {
namespace {

using CliChooseTest = CliFixture;

// The numbers of a listing's lines.
std::vector<int> ListedNumbers(const std::string& out) {
    // std::stoi reads each line's leading digits and stops at the tab, so "4\tHello\t…" gives 4.
    std::vector<int> numbers;
    for (const std::string& line : Lines(out)) numbers.push_back(std::stoi(line));
    return numbers;
}

// Songs keep their numbers from the whole list. Filters combine: in the last case 月亮 keeps 1, 3
// and 6, the date drops 1, and items 1-5 drops 6, which leaves 3. Repeated --items add up, so 5
// and 2 give {2, 5}.
TEST_F(CliChooseTest, ListShowsTheChosenSongsUnderTheirOwnNumbers) {
    struct Case {
        std::vector<std::string> filters;
        std::vector<int> numbers;
    } cases[] = {
        {{"--items", "1-3,6"}, {1, 2, 3, 6}},
        {{"--items=5", "--items", "2"}, {2, 5}},
        {{"--items", "4-99"}, {4, 5, 6}},
        {{"--match", "月亮代表"}, {1, 3, 6}},
        {{"--match", "yesterday"}, {2, 5}},
        {{"--since", "2024-02-10"}, {2, 3, 4, 5, 6}},
        {{"--until", "2024-02-10"}, {1, 2, 3}},
        {{"--since=2024-03-02", "--until=2024-03-02"}, {5, 6}},
        {{"--match", "月亮", "--since", "2024-02-01", "--items", "1-5"}, {3}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"list", kDated};
        args.insert(args.end(), c.filters.begin(), c.filters.end());
        SCOPED_TRACE(c.filters.front());
        // --until 2024-02-10 still takes song 3, posted one second before that day ends, and
        // --items 4-99 stops at song 6 without an error.
        const CliResult result = Run(args);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(ListedNumbers(result.out), c.numbers);
        // The count line comes last on standard error whatever is chosen; 6 is the length of
        // kDated's list.
        const std::string chosen = "选中 " + std::to_string(c.numbers.size()) + " 首，共 6 首\n";
        EXPECT_TRUE(result.err.ends_with(chosen)) << result.err;
    }
    // The titles as listed, under the song's number in the whole list.
    EXPECT_EQ(Run({"list", kDated, "--match", "hello"}).out,
              "4\tHello\thttps://" + Service().Host() + "/media/d6n4.m4a\n");
}

TEST_F(CliChooseTest, DownloadFetchesTheChosenSongsOnly) {
    const CliResult result =
        Run({"download", kDated, "--match", "月亮", "--until", "2024-02-10", "--no-tags"});
    // Only songs 1 and 3 match 月亮 and were posted by 2024-02-10; both have the same title, so the
    // second file gets " (2)".
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(FilesIn(currentDirectory_), (std::map<std::string, std::string>{
                                              {"K歌歌曲/月亮代表我的心1.m4a", Media("dated 1")},
                                              {"K歌歌曲/月亮代表我的心1 (2).m4a", Media("dated 3")},
                                          }));
    EXPECT_NE(result.err.find("选中 2 首，共 6 首\n"), std::string::npos) << result.err;
    EXPECT_NE(result.out.find("下载结束：完成 2 首，已有 0 首，失败 0 首\n"), std::string::npos)
        << result.out;

    // A later choice of all of them fetches only what is missing.
    const CliResult rest = Run({"download", kDated, "--no-tags"});
    // The second run counts the two files from the first run as already there and fetches the
    // other four.
    EXPECT_EQ(rest.status, 0);
    EXPECT_NE(rest.out.find("下载结束：完成 4 首，已有 2 首，失败 0 首\n"), std::string::npos)
        << rest.out;
}

TEST_F(CliChooseTest, AChoiceOfNoSongDownloadsNothingAndSaysSo) {
    const int mediaBefore = Service().MediaRequests();
    const CliResult result = Run({"download", kDated, "--match", "无此歌"});
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(result.err.ends_with("选中 0 首，共 6 首\n没有选中的歌曲，不下载\n")) << result.err;
    EXPECT_EQ(result.out, "");
    // When nothing is chosen, no media is requested and no download folder is created.
    EXPECT_EQ(Service().MediaRequests(), mediaBefore);
    EXPECT_FALSE(fs::exists(currentDirectory_ / "K歌歌曲"));

    // A range wholly past the six songs chooses nothing but still ends with status 0.
    const CliResult list = Run({"list", kDated, "--items", "7-9"});
    EXPECT_EQ(list.status, 0);
    EXPECT_EQ(list.out, "");
    EXPECT_TRUE(list.err.ends_with("选中 0 首，共 6 首\n")) << list.err;
}

}  // namespace
}  // namespace clitest
