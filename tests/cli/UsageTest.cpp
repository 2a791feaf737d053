// The command line's own texts and its usage errors.
#include <string>
#include <vector>

#include "tests/cli/CliFixture.h"

namespace clitest {
namespace {

using CliUsageTest = CliFixture;

TEST_F(CliUsageTest, BadUsageSaysWhatIsWrongAndExitsWithTwoBeforeAnyRequest) {
    struct Case {
        std::vector<std::string> args;
        std::string problem;
    };
    const std::string kItemsRule =
        "option '--items' takes song numbers from 1 and ranges of them, such as 1-3,7, not ";
    const std::vector<Case> cases = {
        {{}, "no command given"},
        {{"fetch", kTenSongs}, "unknown command 'fetch'"},
        {{"lookup"}, "'lookup' needs a UID"},
        {{"download", "-o", "x"}, "'download' needs a UID"},
        {{"list", "--all", kTenSongs}, "unknown option '--all'"},
        {{"lookup", "--json", kTenSongs}, "option '--json' belongs to 'list'"},
        {{"list", kTenSongs, "-o", "x"}, "option '-o' belongs to 'download'"},
        {{"download", kTenSongs, "-o"}, "option '-o' needs a folder"},
        {{"download", kTenSongs, "--output="}, "option '-o' needs a folder"},
        {{"list", kTenSongs, "--retries"}, "option '--retries' needs a number"},
        {{"list", kTenSongs, "--retries", "11"},
         "option '--retries' takes a number from 0 to 10, not '11'"},
        {{"list", kTenSongs, "--retries=-1"},
         "option '--retries' takes a number from 0 to 10, not '-1'"},
        {{"list", kTenSongs, "--retries=x"},
         "option '--retries' takes a number from 0 to 10, not 'x'"},
        {{"list", kTenSongs, "--items", "0"}, kItemsRule + "'0'"},
        {{"list", kTenSongs, "--items", "5-2"}, kItemsRule + "'5-2'"},
        {{"download", kTenSongs, "--items=x"}, kItemsRule + "'x'"},
        {{"list", kTenSongs, "--items"}, "option '--items' needs song numbers"},
        {{"list", kTenSongs, "--match="}, "option '--match' needs a text"},
        {{"list", kTenSongs, "--since", "2024-13-01"},
         "option '--since' takes a date YYYY-MM-DD, not '2024-13-01'"},
        {{"list", kTenSongs, "--until", "2024-02-30"},
         "option '--until' takes a date YYYY-MM-DD, not '2024-02-30'"},
        {{"list", kTenSongs, "--since", "2024-03-02", "--until", "2024-03-01"},
         "option '--since' (2024-03-02) is after '--until' (2024-03-01)"},
        {{"lookup", kTenSongs, "--match", "a"},
         "options '--items', '--match', '--since' and '--until' belong to 'list' and 'download'"},
        {{"list", kTenSongs, "--by-user"}, "option '--by-user' belongs to 'download'"},
        {{"lookup", kTenSongs, "--playlist"}, "option '--playlist' belongs to 'download'"},
        {{"list", "--batch-file"}, "option '--batch-file' needs a file"},
        {{"list", "--batch-file", "missing.txt"},
         "cannot read the batch file 'missing.txt': 没有这个文件或目录（No such file or "
         "directory）"},
    };
    const std::size_t before = Service().FeedRequests().size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.problem);
        const CliResult result = Run(c.args);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "karaoke-downloader-cli: " + c.problem +
                                  "\nTry 'karaoke-downloader-cli --help' for more information.\n");
    }
    EXPECT_EQ(Service().FeedRequests().size(), before);
}

TEST_F(CliUsageTest, HelpAndVersionGoToStandardOutputAndWinOverEverythingElse) {
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--help"}, {"-h"}, {"list", kTenSongs, "--help"}, {"bogus", "-h"}}) {
        const CliResult result = Run(args);
        EXPECT_EQ(result.status, 0);
        EXPECT_TRUE(result.out.starts_with("Usage: karaoke-downloader-cli COMMAND UID"))
            << result.out;
        EXPECT_NE(result.out.find("download UID... [-o DIR]"), std::string::npos);
        EXPECT_EQ(result.err, "");
    }
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"--version"}, {"-V"}, {"download", "-V"}}) {
        const CliResult result = Run(args);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, "karaoke-downloader-cli " KARAOKE_VERSION "\n");
        EXPECT_EQ(result.err, "");
    }
    // After "--" an option is a UID like any other text.
    const CliResult uid = Run({"lookup", "--", "--help"});
    EXPECT_EQ(uid.status, 2);
    EXPECT_EQ(uid.err, "uid错误，请重新输入\n");
}

}  // namespace
}  // namespace clitest
