// The command line's own texts and its usage errors.
#include <string>
#include <vector>

#include "tests/cli/CliFixture.h"

namespace clitest {
namespace {

using CliUsageTest = CliFixture;

// Every case must fail as a usage error: status 2, nothing on standard output, and standard error
// exactly the program's name, the problem and the line pointing to --help. Because the whole text
// is compared, any extra line, such as a warning, fails the case.
TEST_F(CliUsageTest, BadUsageSaysWhatIsWrongAndExitsWithTwoBeforeAnyRequest) {
    struct Case {
        std::vector<std::string> args;
        std::string problem;
    };
    // The common start of every --items message; each case adds the rejected text in quotes. "0"
    // is rejected because numbering starts at 1, and "5-2" because the range runs backwards.
    const std::string kItemsRule = "选项 --items 应为从 1 起的歌曲编号或编号范围，如 1-3,7，而不是";
    // The cases cover a missing or unknown command, a missing UID, options given to commands that
    // do not take them, options with no value, values out of range, impossible dates (month 13, 30
    // February), --since after --until, commands that take no UID, and options that reach the
    // service given to commands that never contact it.
    const std::vector<Case> cases = {
        {{},
         "没有给出命令（lookup、list、download、subscribe、unsubscribe、subscriptions 或 sync）"},
        {{"fetch", kTenSongs}, "未知的命令“fetch”"},
        {{"lookup"}, "命令 lookup 需要 UID"},
        {{"download", "-o", "x"}, "命令 download 需要 UID"},
        {{"list", "--all", kTenSongs}, "未知的选项“--all”"},
        {{"lookup", "--json", kTenSongs}, "选项 --json 只用于 list"},
        {{"lookup", kTenSongs, "-o", "x"}, "选项 -o 只用于 list、download、sync 和 subscriptions"},
        {{"lookup", kTenSongs, "--full"}, "选项 --full 只用于 list、download 和 sync"},
        {{"subscriptions", "--full"}, "选项 --full 只用于 list、download 和 sync"},
        {{"list", kTenSongs, "-o"}, "选项 -o 需要一个文件夹"},
        {{"download", kTenSongs, "-o"}, "选项 -o 需要一个文件夹"},
        {{"download", kTenSongs, "--output="}, "选项 -o 需要一个文件夹"},
        {{"list", kTenSongs, "--retries"}, "选项 --retries 需要一个数字"},
        {{"list", kTenSongs, "--retries", "11"},
         "选项 --retries 应为 0 到 10 之间的整数，而不是“11”"},
        {{"list", kTenSongs, "--retries=-1"}, "选项 --retries 应为 0 到 10 之间的整数，而不是“-1”"},
        {{"list", kTenSongs, "--retries=x"}, "选项 --retries 应为 0 到 10 之间的整数，而不是“x”"},
        {{"list", kTenSongs, "--items", "0"}, kItemsRule + "“0”"},
        {{"list", kTenSongs, "--items", "5-2"}, kItemsRule + "“5-2”"},
        {{"download", kTenSongs, "--items=x"}, kItemsRule + "“x”"},
        {{"list", kTenSongs, "--items"}, "选项 --items 需要歌曲编号"},
        {{"list", kTenSongs, "--match="}, "选项 --match 需要一段文字"},
        {{"list", kTenSongs, "--since", "2024-13-01"},
         "选项 --since 应为 YYYY-MM-DD 形式的日期，而不是“2024-13-01”"},
        {{"list", kTenSongs, "--until", "2024-02-30"},
         "选项 --until 应为 YYYY-MM-DD 形式的日期，而不是“2024-02-30”"},
        {{"list", kTenSongs, "--since", "2024-03-02", "--until", "2024-03-01"},
         "选项 --since（2024-03-02）晚于 --until（2024-03-01）"},
        {{"lookup", kTenSongs, "--match", "a"},
         "选项 --items、--match、--since 和 --until 只用于 list 和 download"},
        {{"list", kTenSongs, "--by-user"}, "选项 --by-user 只用于 download 和 sync"},
        {{"lookup", kTenSongs, "--playlist"}, "选项 --playlist 只用于 download 和 sync"},
        {{"list", kTenSongs, "--no-mtime"}, "选项 --no-mtime 只用于 download 和 sync"},
        {{"lookup", kTenSongs, "--no-cover"}, "选项 --no-cover 只用于 download 和 sync"},
        {{"list", kTenSongs, "--write-info-json"},
         "选项 --write-info-json 只用于 download 和 sync"},
        {{"sync", kTenSongs}, "命令 sync 不接受 UID（它处理订阅的用户）"},
        {{"subscriptions", "--batch-file", "x"},
         "命令 subscriptions 不接受 UID（它处理订阅的用户）"},
        {{"subscribe"}, "命令 subscribe 需要 UID"},
        {{"unsubscribe", kTenSongs, "-o", "x"},
         "选项 -o 只用于 list、download、sync 和 subscriptions"},
        {{"unsubscribe", kTenSongs, "--force"}, "选项 --force 只用于 download 和 sync"},
        {{"sync", "--match", "a"},
         "选项 --items、--match、--since 和 --until 只用于 list 和 download"},
        {{"sync", "--json"}, "选项 --json 只用于 list"},
        {{"subscribe", kTenSongs, "--jobs", "2"}, "命令 subscribe 不访问服务，不用选项 --jobs"},
        {{"subscriptions", "--insecure"}, "命令 subscriptions 不访问服务，不用选项 --insecure"},
        {{"list", "--batch-file"}, "选项 --batch-file 需要一个文件"},
        {{"list", "--batch-file", "missing.txt"},
         "无法读取批处理文件“missing.txt”：没有这个文件或目录"},
    };
    // The fake service's request count is taken before the loop and compared after it, so a
    // request sent by any one case fails the test.
    const std::size_t before = Service().FeedRequests().size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.problem);
        const CliResult result = Run(c.args);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.out, "");
        // The second line is part of the expected text, so the hint must follow every problem,
        // each ending in a newline.
        EXPECT_EQ(result.err, "karaoke-downloader-cli: " + c.problem +
                                  "\n用“karaoke-downloader-cli --help”查看用法。\n");
    }
    EXPECT_EQ(Service().FeedRequests().size(), before);
}

// Help and version print to standard output with status 0, however they are placed among the other
// arguments.
TEST_F(CliUsageTest, HelpAndVersionGoToStandardOutputAndWinOverEverythingElse) {
    // "bogus -h" shows that an unknown command does not stop help. "list UID --help" shows that
    // help still wins after a command and a UID have been given.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--help"}, {"-h"}, {"list", kTenSongs, "--help"}, {"bogus", "-h"}}) {
        const CliResult result = Run(args);
        EXPECT_EQ(result.status, 0);
        EXPECT_TRUE(result.out.starts_with("用法：karaoke-downloader-cli 命令 UID")) << result.out;
        EXPECT_NE(result.out.find("download UID... [-o DIR]"), std::string::npos);
        EXPECT_EQ(result.err, "");
    }
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"--version"}, {"-V"}, {"download", "-V"}}) {
        const CliResult result = Run(args);
        EXPECT_EQ(result.status, 0);
        // KARAOKE_VERSION is a string literal macro, joined to the neighbouring literals at
        // compile time.
        EXPECT_EQ(result.out, "karaoke-downloader-cli " KARAOKE_VERSION "\n");
        EXPECT_EQ(result.err, "");
    }
    // After "--" an option is a UID like any other text.
    const CliResult uid = Run({"lookup", "--", "--help"});
    // Once "--" turns "--help" into a UID, the run fails on that UID instead of showing help. The
    // message then lacks both the program-name prefix and the --help hint.
    EXPECT_EQ(uid.status, 2);
    EXPECT_EQ(uid.err, "uid错误，请重新输入\n");
}

}  // namespace
}  // namespace clitest
