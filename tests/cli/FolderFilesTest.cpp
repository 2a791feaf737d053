// What a download leaves in the folder beside the songs' bytes: the songs' file times and the
// user's cover.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "backup/DownloadRecord.h"
#include "platform/files/FileStatus.h"
#include "tests/cli/CliFixture.h"

namespace fs = std::filesystem;

namespace clitest {
namespace {

// Posted times are whole seconds and file times are nanoseconds, so posted * kSecondNs puts them
// on one scale.
constexpr std::int64_t kSecondNs = 1'000'000'000;

// Wall-clock time in nanoseconds since the epoch, the same scale as ModifiedNs; it is used to
// bracket a run.
std::int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Returns nullopt when files::StatusAt gives no status. Comparing that nullopt with a record's
// time then fails the expectation.
std::optional<std::int64_t> ModifiedNs(const fs::path& file) {
    const std::optional<files::FileStatus> status = files::StatusAt(file);
    if (!status) return std::nullopt;
    return status->stamp.modifiedNs;
}

std::string Bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class CliFolderFilesTest : public CliFixture {
protected:
    // The default download folder, under the fixture's working directory, when no -o is given.
    fs::path Folder() const { return currentDirectory_ / "K歌歌曲"; }

    // The songs of kDated the folder's record lists, each but `changed` checked against its
    // file: the record's time is the file's.
    std::vector<backup::DownloadRecord::Entry> DatedSongs(const fs::path& changed = {}) {
        const std::vector<backup::DownloadRecord::Entry> songs =
            backup::DownloadRecord::Peek(Folder()).SongsOf(kDated);
        // kDated is expected to list six songs. This is an EXPECT, so the loop still checks
        // whatever the record lists.
        EXPECT_EQ(songs.size(), 6u);
        for (const backup::DownloadRecord::Entry& song : songs) {
            // The comparison is on full paths. The default empty path matches no song, so with no
            // argument every song is checked.
            if (Folder() / song.fileName == changed) continue;
            EXPECT_EQ(song.modifiedNs, ModifiedNs(Folder() / song.fileName)) << song.fileName;
            EXPECT_TRUE(song.posted) << song.fileName;
        }
        return songs;
    }

    // Writes the settings file under SettingsHome(). An empty text leaves an empty file, which the
    // cases use for "no settings".
    void WriteSettings(const std::string& text) {
        const fs::path settings = SettingsHome() / "config" / "karaoke-downloader";
        fs::create_directories(settings);
        std::ofstream(settings / "karaoke-downloader.conf") << text;
    }
    // Removes the settings and the subscription list so that one test's settings or subscribe run
    // cannot change the next test.
    void TearDown() override {
        fs::remove(SettingsHome() / "config" / "karaoke-downloader" / "karaoke-downloader.conf");
        fs::remove(SettingsHome() / "config" / "karaoke-downloader" / "subscriptions.txt");
        CliFixture::TearDown();
    }
};

TEST_F(CliFolderFilesTest, EachSongFileIsDatedWhenItsSongWasPostedUnlessAskedNotTo) {
    const struct {
        const char* name;
        std::vector<std::string> options;
        std::string settings;
        bool posted;  // else the time it was written
    } cases[] = {
        {"by default", {}, "", true},
        {"--no-mtime", {"--no-mtime"}, "", false},
        {"mtime=false", {}, "mtime=false\n", false},
        {"--no-mtime over mtime=true", {"--no-mtime"}, "mtime=true\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without the folder, so every song is written by this run and gets its
        // time from it.
        fs::remove_all(Folder());
        WriteSettings(c.settings);
        std::vector<std::string> args = {"download", kDated, "--no-tags"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        // The window is widened by a second on each side. A write time near the run's own start or
        // end still passes.
        const std::int64_t before = NowNs() - kSecondNs;
        const CliResult result = Run(args);
        ASSERT_EQ(result.status, 0) << result.err;
        const std::int64_t after = NowNs() + kSecondNs;
        for (const backup::DownloadRecord::Entry& song : DatedSongs()) {
            // A missing file reads as 0, which fails both the posted check and the window check.
            const std::int64_t time = ModifiedNs(Folder() / song.fileName).value_or(0);
            if (c.posted) {
                // For example, posted 1700000000 expects a file time of 1700000000000000000 ns.
                EXPECT_EQ(time, *song.posted * kSecondNs) << song.fileName;
            } else {
                EXPECT_TRUE(time >= before && time <= after) << song.fileName << " " << time;
            }
        }
    }
}

TEST_F(CliFolderFilesTest,
       SongsOfAnEarlierRunGetTheirPostedTimeAndStayTheProgramsButAChangedOneNot) {
    // With --no-mtime the files keep their write times, so the next run has times to change.
    ASSERT_EQ(Run({"download", kDated, "--no-tags", "--no-mtime"}).status, 0);
    std::vector<backup::DownloadRecord::Entry> songs = DatedSongs();
    const fs::path changed = Folder() / songs.front().fileName;
    // Appending changes both the file's bytes and its time. That makes it a file the user changed.
    std::ofstream(changed, std::ios::binary | std::ios::app) << " retagged";
    const std::optional<std::int64_t> changedTime = ModifiedNs(changed);

    // Nothing is downloaded again. The unchanged songs are moved to their posted times, while the
    // changed file keeps its own time.
    const CliResult later = Run({"download", kDated, "--no-tags"});
    EXPECT_EQ(later.status, 0) << later.err;
    EXPECT_TRUE(Lines(later.out).back().starts_with("下载结束：完成 0 首，已有 6 首")) << later.out;
    EXPECT_EQ(ModifiedNs(changed), changedTime) << "the user's file keeps its time";
    for (const backup::DownloadRecord::Entry& song : DatedSongs(changed)) {
        if (Folder() / song.fileName == changed) continue;
        EXPECT_EQ(ModifiedNs(Folder() / song.fileName), *song.posted * kSecondNs) << song.fileName;
    }

    // The next run finds them as the program left them: present, not the user's.
    const CliResult next = Run({"download", kDated, "--no-tags", "--force", "-j1"});
    EXPECT_EQ(next.status, 0) << next.err;
    const std::vector<std::string> err = Lines(next.err);
    EXPECT_EQ(std::count_if(
                  err.begin(), err.end(),
                  [](const std::string& line) { return line.ends_with("已下载（已改动，保留）"); }),
              1)
        << next.err;
    EXPECT_TRUE(Lines(next.out).back().starts_with("下载结束：完成 5 首，已有 1 首")) << next.out;
}

TEST_F(CliFolderFilesTest, AFolderOfOneUsersSongsGetsTheAvatarAsItsCover) {
    // --by-user gives each user a subfolder: nickname and uid for kTenSongs, the uid alone for
    // kNoName. Each subfolder gets the avatar as cover.png, the parent gets none, and nothing
    // about the cover is printed.
    const CliResult byUser = Run({"download", "--by-user", "--no-tags", kTenSongs, kNoName});
    EXPECT_EQ(byUser.status, 0) << byUser.err;
    EXPECT_EQ(Bytes(Folder() / ("十首 (" + kTenSongs + ")") / "cover.png"), fake::AvatarPng());
    EXPECT_EQ(Bytes(Folder() / kNoName / "cover.png"), fake::AvatarPng());
    EXPECT_FALSE(fs::exists(Folder() / "cover.png"));
    EXPECT_EQ(byUser.out.find("封面"), std::string::npos) << byUser.out;

    // Each of sync's folders is one user's.
    ASSERT_EQ(Run({"subscribe", kTenSongs}).status, 0);
    // Sync writes into one folder per subscribed user, so its folder also gets the avatar.
    const CliResult synced = Run({"sync", "--no-tags", "-o", "synced"});
    EXPECT_EQ(synced.status, 0) << synced.err;
    EXPECT_EQ(Bytes(currentDirectory_ / "synced" / ("十首 (" + kTenSongs + ")") / "cover.png"),
              fake::AvatarPng());
}

TEST_F(CliFolderFilesTest, TheCoverIsLeftOutWhenAskedAndWhenTheRecordNamesTwoUsers) {
    const struct {
        const char* name;
        std::vector<std::string> options;
        std::string settings;
    } cases[] = {
        {"--no-cover", {"--no-cover"}, ""},
        {"cover=false", {}, "cover=false\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(Folder());
        WriteSettings(c.settings);
        std::vector<std::string> args = {"download", kTenSongs, "--no-tags"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        // The option and the setting each keep the cover out.
        ASSERT_EQ(Run(args).status, 0);
        EXPECT_FALSE(fs::exists(Folder() / "cover.png"));
    }
    WriteSettings("");

    // A folder with one user's cover that gets a second user's songs keeps the cover as it is.
    fs::remove_all(Folder());
    // --items 1 downloads a single song, which is enough for the folder's cover to be written.
    ASSERT_EQ(Run({"download", kTenSongs, "--no-tags", "--items", "1"}).status, 0);
    ASSERT_TRUE(fs::exists(Folder() / "cover.png"));
    fs::remove(Folder() / "cover.png");
    // With the cover removed, a second user's songs make the record name two users. From then on
    // no cover is written, not even for the first user again.
    ASSERT_EQ(Run({"download", kNoName, "--no-tags"}).status, 0);
    EXPECT_FALSE(fs::exists(Folder() / "cover.png")) << "the record names two users";
    ASSERT_EQ(Run({"download", kTenSongs, "--no-tags", "--items", "1"}).status, 0);
    EXPECT_FALSE(fs::exists(Folder() / "cover.png")) << "the record names two users";
}

TEST_F(CliFolderFilesTest, ACoverTheProgramDidNotWriteIsLeftAloneAndALinkThereGivesWay) {
    // The user's own cover.
    fs::create_directories(Folder());
    std::ofstream(Folder() / "cover.png") << "my own picture";
    // A cover.png already there before any run was not written by the program, so its bytes stay.
    ASSERT_EQ(Run({"download", kTenSongs, "--no-tags", "--items", "1"}).status, 0);
    EXPECT_EQ(Bytes(Folder() / "cover.png"), "my own picture");
    // Also once the program has written the folder's cover and the user replaced it since.
    fs::remove(Folder() / "cover.png");
    ASSERT_EQ(Run({"download", kTenSongs, "--no-tags", "--items", "1"}).status, 0);
    ASSERT_EQ(Bytes(Folder() / "cover.png"), fake::AvatarPng());
    // Appending to the program's cover turns it into the user's file, and the next run leaves it
    // as edited.
    std::ofstream(Folder() / "cover.png", std::ios::binary | std::ios::app) << "edited";
    ASSERT_EQ(Run({"download", kTenSongs, "--no-tags", "--items", "1"}).status, 0);
    EXPECT_EQ(Bytes(Folder() / "cover.png"), fake::AvatarPng() + "edited");

    // A link at the name gives way; what it leads to is never written.
    const fs::path elsewhere = currentDirectory_ / "elsewhere.png";
    std::ofstream(elsewhere) << "not to be written";
    const fs::path linked = currentDirectory_ / "linked";
    fs::create_directories(linked);
    // A link at the cover's name points outside the folder. The run replaces the link with a
    // regular file holding the avatar and leaves the link's target untouched.
    fs::create_symlink(elsewhere, linked / "cover.png");
    ASSERT_EQ(Run({"download", kTenSongs, "--no-tags", "--items", "1", "-o", "linked"}).status, 0);
    EXPECT_FALSE(fs::is_symlink(linked / "cover.png"));
    EXPECT_EQ(Bytes(linked / "cover.png"), fake::AvatarPng());
    EXPECT_EQ(Bytes(elsewhere), "not to be written");
}

}  // namespace
}  // namespace clitest
