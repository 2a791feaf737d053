#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/RunCli.h"
#include "tests/app/FakeKaraokeService.h"

namespace clitest {

// UIDs the fake service knows (16 bytes each) and one it does not know.
inline const std::string kNoSongs = "00000000000000c0";
inline const std::string kTenSongs = "0000000000000c10";
inline const std::string kTwentyFive = "0000000000000c25";
inline const std::string kUnknown = "ffffffffffffffff";
// Five songs: the 1st and the 5th download, the three between fail in three different ways.
inline const std::string kSomeFail = "00000000000000cf";
// Two songs whose names hold a tab, quotes, a backslash and a terminal escape sequence.
inline const std::string kOddNames = "00000000000000ce";
// Two songs: the first downloads, the second sends its first piece and then stalls.
inline const std::string kStalls = "00000000000000c5";
// Six songs posted on four days (UTC), three of them covers of one title:
//   1 月亮代表我的心 2024-01-05   2 Yesterday 2024-02-10   3 月亮代表我的心 2024-02-10
//   4 Hello 2024-03-01           5 YESTERDAY 重唱 2024-03-02   6 月亮代表我的心 2024-03-02
inline const std::string kDated = "00000000000000d6";
// Two songs; a nickname made only of characters file names cannot hold.
inline const std::string kNoName = "00000000000000d0";

struct CliResult {
    int status = -1;
    std::string out;
    std::string err;
};

// The command line driven as a user would, against one fake service on loopback for the whole
// test program, in a fresh current directory for every test. The service is named and its
// certificate's authority trusted through the environment (KARAOKE_SERVICE_HOST,
// KARAOKE_CA_FILE); the settings file is looked for in a folder of the test's own.
class CliFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    static fake::Service& Service();
    // The folder XDG_CONFIG_HOME points into ("config") and that holds the test authority's
    // certificate ("authority.pem"), which KARAOKE_CA_FILE names.
    static std::filesystem::path SettingsHome();

    // Runs the command line with standard error as a pipe (or a terminal of `columns` columns
    // when `terminal`), until it ends or `interrupt` stops it.
    CliResult Run(const std::vector<std::string>& args, std::stop_token interrupt = {},
                  bool terminal = false, int columns = 80);

    std::filesystem::path currentDirectory_;
    // What the command line reads from standard input.
    std::string standardInput_;
    // What the last sync that ended told (cli::CliEnvironment::onSynced).
    std::optional<cli::SyncReport> synced_;
};

// Every visible file under `folder` (the songs; the program's record and kept partial files are
// hidden) but the folder's cover (cover.png, the fake service's avatars being PNG), by its path
// relative to `folder`, with its bytes.
std::map<std::string, std::string> FilesIn(const std::filesystem::path& folder);

// Waits until `done` (asked every few milliseconds), at most a minute; whether it came.
bool WaitFor(const std::function<bool()>& done);

// `text` cut into lines (without their line breaks); a last line without one is dropped.
std::vector<std::string> Lines(const std::string& text);

// The media bytes of the fixture's songs.
std::string Media(const std::string& text);

}  // namespace clitest
