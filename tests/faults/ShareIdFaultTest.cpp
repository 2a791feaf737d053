// Share ids the program cannot use as they are in a file name: one longer than a file name may
// be, one whose kept partial file fits but whose side file would not, and two that differ only
// in characters the file-name rules replace. Every song ends whole under its own name, a broken
// transfer of the long one is continued, and only the record stays hidden beside them.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/codepage/CodePage.h"
#include "tests/faults/FaultFixture.h"

namespace faulttest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using ShareIdFaultTest = FaultFixture;

TEST_F(ShareIdFaultTest, EveryShareIdDownloadsIntoAPartialFileOfItsOwn) {
    const std::string uid = "5a1d000000000001";
    const std::string tooLong = "sidL" + std::string(296, 'L');  // 300 bytes
    const std::string noRoomForSide = "sidM" + std::string(241, 'M');
    // The media of the two look-alike ids, served under plain ids of a user nobody downloads.
    Service().AddUser(
        "5a1d0000000000ff",
        {.nickname = "媒体"_gbk,
         .songs = {{.title = "a"_gbk, .shareId = "sidSlash", .media = "slash song"},
                   {.title = "b"_gbk, .shareId = "sidColon", .media = "colon song"}}});
    const std::string longSong(300000, 'l');
    Service().AddUser(
        uid,
        {.nickname = "长"_gbk,
         .songs = {
             {.title = "长"_gbk, .shareId = tooLong, .media = longSong, .etag = "\"l1\""},
             {.title = "中"_gbk, .shareId = noRoomForSide, .media = "middle song", .etag = "\"m\""},
             {.title = "斜"_gbk,
              .shareId = "sid/a",
              .link = Service().MediaAddress("sidSlash") + "?slash"},
             {.title = "冒"_gbk,
              .shareId = "sid:a",
              .link = Service().MediaAddress("sidColon") + "?colon"},
         }});
    Service().SetFault("media/" + tooLong, {.failures = 1, .cutAfterBytes = 100000});
    const std::size_t rangesBefore = Service().MediaRanges().size();

    std::vector<std::string> args = {"download", uid, "--no-tags", "-j1", "--retries", "2"};
    for (const std::string& option : ServiceOptions()) args.push_back(option);
    const RunResult run = Run(args, 60s);
    SCOPED_TRACE("standard error:\n" + run.err + "standard output:\n" + run.out);
    EXPECT_EQ(run.status, 0);

    const fs::path folder = currentDirectory_ / "K歌歌曲";
    std::vector<std::string> contents;
    for (const auto& [name, bytes] : VisibleFiles(folder)) contents.push_back(bytes);
    std::sort(contents.begin(), contents.end());
    std::vector<std::string> expected = {longSong, "middle song", "slash song", "colon song"};
    std::sort(expected.begin(), expected.end());
    EXPECT_TRUE(contents == expected) << contents.size() << " songs in the folder";
    EXPECT_EQ(HiddenFiles(folder), std::set<std::string>{".karaoke-downloads.json"});
    // The cut transfer was continued where it broke off, not fetched again.
    const std::vector<std::string> ranges = Service().MediaRanges();
    EXPECT_NE(std::find(ranges.begin() + static_cast<std::ptrdiff_t>(rangesBefore), ranges.end(),
                        "bytes=100000-"),
              ranges.end());
}

}  // namespace
}  // namespace faulttest
