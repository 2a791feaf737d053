// lookup and list, as a user runs them.
#include <string>
#include <vector>

#include "tests/cli/CliFixture.h"

namespace clitest {
namespace {

using CliLookupListTest = CliFixture;

// The page statuses a walk of `pages` pages writes on standard error, one line each.
std::string PageLines(int pages) {
    // Builds the expected text by appending one line per page, starting at page 1, so zero pages
    // gives an empty string; for 3 pages the result holds three lines numbered 1, 2 and 3.
    std::string lines;
    // The loop runs up to and including `pages`, matching the 1-based page numbers the command
    // prints.
    for (int page = 1; page <= pages; ++page) {
        lines += "第" + std::to_string(page) + "页，解析完成\n";
    }
    return lines;
}

// What "list" prints for a numbered user, tab-separated or as JSON lines.
std::string NumberedList(const std::string& host, const std::string& prefix, int songs, bool json) {
    std::string lines;
    // Songs are numbered from 1, so the expected output follows the feed order: for 2 songs and
    // prefix "c10", the links end in "c10n1.m4a" and then "c10n2.m4a".
    for (int n = 1; n <= songs; ++n) {
        const std::string number = std::to_string(n);
        const std::string name = "第" + number + "首";
        const std::string link = "https://" + host + "/media/" + prefix + "n" + number + ".m4a";
        // The JSON form is built by plain concatenation with no escaping, which holds only because
        // these generated names and links contain no quotes, backslashes or control characters.
        lines += json ? R"({"number":)" + number + R"(,"name":")" + name + R"(","link":")" + link +
                            "\"}\n"
                      : number + "\t" + name + "\t" + link + "\n";
    }
    return lines;
}

TEST_F(CliLookupListTest, LookupPrintsNicknameSongsAndPagesOrTheWindowsMessages) {
    struct Case {
        std::string uid;
        int status;
        std::string out;
        std::string err;
    };
    // The expected page counts (10 songs on 1 page, 25 on 3) are what the lookup reports. A UID
    // the service does not know fails with status 2, while one of 15 or 17 characters, or an empty
    // one, is refused with its own message.
    const std::vector<Case> cases = {
        {kNoSongs, 0, "昵称：没有歌\n歌曲：0 首\n页数：0\n", "该用户没有歌曲\n"},
        {kTenSongs, 0, "昵称：十首\n歌曲：10 首\n页数：1\n", ""},
        {kTwentyFive, 0, "昵称：小明 K歌\n歌曲：25 首\n页数：3\n", ""},
        {kUnknown, 2, "", "uid输入错误，请重新输入！\n该用户没有歌曲\n"},
        {"0123456789abcde", 2, "", "uid错误，请重新输入\n"},
        {"0123456789abcdef0", 2, "", "uid错误，请重新输入\n"},
        {"", 2, "", "请输入UID\n"},
    };
    for (const Case& c : cases) {
        // Names the failing UID in the assertion output, since all cases share the same three
        // checks.
        SCOPED_TRACE("uid '" + c.uid + "'");
        const CliResult result = Run({"lookup", c.uid});
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
    }
}

// Checks that the length check comes before any network use: the feed request count must not
// change, and no download folder may be created by the refused download.
TEST_F(CliLookupListTest, AUidOfTheWrongLengthIsNeverSentToTheService) {
    const std::size_t before = Service().FeedRequests().size();
    EXPECT_EQ(Run({"list", "0123456789abcde"}).status, 2);
    EXPECT_EQ(Run({"download", ""}).status, 2);
    EXPECT_EQ(Service().FeedRequests().size(), before);
    EXPECT_FALSE(std::filesystem::exists(currentDirectory_ / "K歌歌曲"));
}

TEST_F(CliLookupListTest, ListPrintsEverySongOnceInOrderAsColumnsOrJsonLines) {
    struct Case {
        std::string uid;
        std::string prefix;
        int songs;
        int pages;
    };
    for (const Case& c : {Case{kNoSongs, "c0", 0, 0}, Case{kTenSongs, "c10", 10, 1},
                          Case{kTwentyFive, "c25", 25, 3}}) {
        for (const bool json : {false, true}) {
            SCOPED_TRACE(std::to_string(c.songs) + " songs" + (json ? ", --json" : ""));
            const CliResult result = json ? Run({"list", "--json", c.uid}) : Run({"list", c.uid});
            EXPECT_EQ(result.status, 0);
            EXPECT_EQ(result.out, NumberedList(Service().Host(), c.prefix, c.songs, json));
            // Standard error is expected to hold, in this order, the no-songs notice for an empty
            // user, one status line per page, and the closing count, which lists every song: for
            // 25 songs the count reads 25 of 25.
            EXPECT_EQ(result.err, (c.songs == 0 ? "该用户没有歌曲\n" : "") + PageLines(c.pages) +
                                      "解析结束：列出 " + std::to_string(c.songs) + " 首，共 " +
                                      std::to_string(c.songs) + " 首\n");
        }
    }
}

TEST_F(CliLookupListTest, NamesFromTheNetworkCannotBreakTheColumnsTheJsonOrTheTerminal) {
    const std::string link = "https://" + Service().Host() + "/media/";
    const CliResult plain = Run({"list", kOddNames});
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.out, "1\ttab here \"q\" back\\slash\t" + link + "ce1.m4a\n" +
                             "2\t歌 ]0;title 尾\t" + link + "ce2.m4a\n");
    const CliResult json = Run({"list", kOddNames, "--json"});
    EXPECT_EQ(json.status, 0);
    EXPECT_EQ(json.out, R"({"number":1,"name":"tab\there \"q\" back\\slash","link":")" + link +
                            "ce1.m4a\"}\n" +
                            R"({"number":2,"name":"歌\u001b]0;title\u0007尾","link":")" + link +
                            "ce2.m4a\"}\n");
    const CliResult lookup = Run({"lookup", kOddNames});
    // The nickname from lookup has its escape byte replaced in the same way before it reaches the
    // terminal.
    EXPECT_EQ(lookup.out, "昵称：怪 [31m名\n歌曲：2 首\n页数：1\n");
}

TEST_F(CliLookupListTest, ListOfAUserTheServiceDoesNotKnowFailsAsABadUid) {
    const std::size_t before = Service().FeedRequests().size();
    const CliResult result = Run({"list", kUnknown});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "uid输入错误，请重新输入！\n该用户没有歌曲\n");
    // Exactly one feed request is made: the lookup that finds the user unknown. No page walk
    // follows it.
    EXPECT_EQ(Service().FeedRequests().size(), before + 1) << "the lookup only, no walk";
}

}  // namespace
}  // namespace clitest
