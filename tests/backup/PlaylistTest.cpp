// The user's playlist: what it names and how, and how it takes its place in a shared folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <stdlib.h>
#include <sys/stat.h>

#include "backup/DownloadRecord.h"
#include "backup/Playlist.h"
#include "backup/SafeFileName.h"
#include "backup/UserFileNames.h"
#include "platform/codepage/CodePage.h"
#include "tests/support/TestFiles.h"

namespace fs = std::filesystem;

namespace {

// Each test gets a fresh temporary root holding a "songs" download folder. SetUp sets the umask to
// 022 so that file modes are predictable, and TearDown restores the old mask and removes the whole
// root.
class PlaylistTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = testsupport::MakeTemporaryFolder("playlist-test");
        // This stops the test before any folder or file is made at a path built from an empty
        // root.
        ASSERT_FALSE(root_.empty());
        folder_ = root_ / "songs";
        fs::create_directory(folder_);
        // With the mask fixed at 022, the 0644 expected in ANewPlaylistIsAsReadableAsTheSongs does
        // not depend on the runner's mask. The old mask is kept so TearDown can restore it.
        umask_ = ::umask(022);
    }
    void TearDown() override {
        ::umask(umask_);
        fs::remove_all(root_);
    }

    static std::string Read(const fs::path& path) { return testsupport::ReadFileBytes(path); }
    static void WriteFile(const fs::path& path, const std::string& bytes) {
        testsupport::WriteFileBytes(path, bytes);
    }

    // A row for a song titled `title` (UTF-8) that the folder holds as `fileName`.
    backup::SongRow Song(const std::string& shareId, const std::string& title,
                         const std::string& fileName) {
        // The file is written before the record lists it, so the folder really holds it, and its 4
        // bytes ("song") match the .size = 4 put in the record.
        WriteFile(folder_ / fileName, "song");
        // This loads what the folder's record already holds, adds this song and saves it back.
        backup::DownloadRecord record = backup::DownloadRecord::Load(folder_);
        EXPECT_TRUE(record.Put({.shareId = shareId,
                                .fileName = fileName,
                                .link = "http://k.test/" + shareId,
                                .size = 4}));
        std::error_code error;
        EXPECT_TRUE(record.Save(&error)) << error.message();
        // The playlist code takes names and share ids as GBK text, so the UTF-8 test literals are
        // converted here.
        return {.name = codepage::GbkFromUtf8(title), .shareId = codepage::GbkFromUtf8(shareId)};
    }

    fs::path root_;    // holds the download folder and what links point to
    fs::path folder_;  // the download folder
    mode_t umask_ = 0;
};

// Each song is two lines, whatever its title and file name hold: a player reads a line starting
// with "#" as a comment and a line break as the end of an entry.
TEST_F(PlaylistTest, EachSongKeepsToItsTwoLines) {
    struct Case {
        const char* label;
        std::string title;
        std::string fileName;
        std::string entry;
    } cases[] = {
        {"plain", "歌", "歌1.m4a", "#EXTINF:-1,歌\n歌1.m4a\n"},
        {"a file name starting with #", "#1", "#11.m4a", "#EXTINF:-1,#1\n./#11.m4a\n"},
        {"# later in the file name", "a#", "a#1.m4a", "#EXTINF:-1,a#\na#1.m4a\n"},
        {"a line break in the title", "上\n#EXTINF:-1,下", "上1.m4a",
         "#EXTINF:-1,上 #EXTINF:-1,下\n上1.m4a\n"},
        {"other controls in the title",
         "a\rb\tc\x7F"
         "d\x01",
         "a1.m4a", "#EXTINF:-1,a b c d \na1.m4a\n"},
    };
    // Each case gets its own share id (s1, s2, ...), so the songs added to the same folder's
    // record across rounds do not share a key.
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string shareId = "s" + std::to_string(++round);
        const backup::PlaylistWrite written =
            backup::WritePlaylist(folder_, "list.m3u8", {Song(shareId, c.title, c.fileName)});
        ASSERT_FALSE(written.error) << written.error.message();
        // Every playlist opens with the "#EXTM3U" line, followed by one "#EXTINF:-1,title" line
        // and one path line per song.
        EXPECT_EQ(Read(written.file), "#EXTM3U\n" + c.entry);
    }
}

// A symlink sits at the playlist's name, pointing in turn at an existing file, an existing folder
// and a path that does not exist. The write must replace the link with a regular file and leave
// every target as it was.
TEST_F(PlaylistTest, ALinkAtThePlaylistsNameGivesWayToAPlainFile) {
    const std::vector<backup::SongRow> rows = {Song("a", "歌", "歌1.m4a")};
    const std::string expected = "#EXTM3U\n#EXTINF:-1,歌\n歌1.m4a\n";
    const fs::path playlist = folder_ / "我.m3u8";
    const fs::path file = root_ / "their-file";
    const fs::path directory = root_ / "their-folder";
    const fs::path nothing = root_ / "nothing";
    for (const fs::path& target : {file, directory, nothing}) {
        SCOPED_TRACE(target.filename());
        // All three paths are reset each round so that one target's leftovers cannot affect the
        // next round.
        fs::remove_all(playlist);
        fs::remove_all(file);
        fs::remove_all(directory);
        WriteFile(file, "not a playlist");
        fs::create_directory(directory);
        fs::create_symlink(target, playlist);

        const backup::PlaylistWrite written = backup::WritePlaylist(folder_, "我.m3u8", rows);
        EXPECT_FALSE(written.error) << written.error.message();
        EXPECT_EQ(written.songs, 1);
        // symlink_status looks at the entry itself rather than where it points, so this shows the
        // link was replaced, not followed.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(playlist)));
        EXPECT_EQ(Read(playlist), expected);
        EXPECT_EQ(Read(file), "not a playlist");
        EXPECT_TRUE(fs::is_empty(directory));
        // Writing through the dangling link would have created "nothing", so its absence shows the
        // write never went through the link.
        EXPECT_FALSE(fs::exists(nothing));
    }
}

TEST_F(PlaylistTest, ANewPlaylistIsAsReadableAsTheSongs) {
    const backup::PlaylistWrite written =
        backup::WritePlaylist(folder_, "我.m3u8", {Song("a", "歌", "歌1.m4a")});
    ASSERT_FALSE(written.error) << written.error.message();
    struct stat status {};
    ASSERT_EQ(::stat(written.file.c_str(), &status), 0);
    // Masking with 07777 drops the file-type bits. Under SetUp's 022 umask, 0644 leaves the owner
    // read-write and everyone else read-only.
    EXPECT_EQ(status.st_mode & 07777, 0644u);

    fs::remove(written.file);
    // A folder now stands at the playlist's name. Writing even an empty list must fail with
    // is_a_directory and must leave the folder empty.
    fs::create_directory(written.file);
    EXPECT_EQ(backup::WritePlaylist(folder_, "我.m3u8", {}).error, std::errc::is_a_directory);
    EXPECT_TRUE(fs::is_empty(written.file));
}

TEST_F(PlaylistTest, APlaylistNamedAfterALongNicknameIsWritten) {
    std::string nickname;
    // 300 three-byte UTF-8 characters make 900 bytes, far beyond the limit, so PlaylistFileName
    // has to cut the name.
    for (int i = 0; i < 300; ++i) nickname += "我";
    const std::string name = backup::PlaylistFileName(nickname, "u1");
    // The cut name lies within 3 bytes of kMaxFileNameBytes, so the write is tested at about the
    // longest name allowed.
    ASSERT_GT(name.size(), backup::kMaxFileNameBytes - 3);
    const backup::PlaylistWrite written =
        backup::WritePlaylist(folder_, name, {Song("a", "歌", "歌1.m4a")});
    EXPECT_FALSE(written.error) << written.error.message();
    EXPECT_EQ(Read(folder_ / name), "#EXTM3U\n#EXTINF:-1,歌\n歌1.m4a\n");
}

}  // namespace
