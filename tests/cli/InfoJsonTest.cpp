// download --write-info-json and the setting info_json: the info file beside each song.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <QByteArray>
#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>

#include "platform/codepage/CodePage.h"
#include "tests/cli/CliFixture.h"

namespace fs = std::filesystem;

namespace clitest {
namespace {

std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A parse error fails the expectation and prints the text. The object returned is then empty, so
// later member checks also fail.
QJsonObject ParsedInfo(const std::string& text) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text;
    return document.object();
}

// Lowercase hex SHA-256, the same form the info file's sha256 member is compared against.
std::string Sha256(const std::string& bytes) {
    return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

class CliInfoJsonTest : public CliFixture {
protected:
    // The folder the tests pick with -o 歌.
    fs::path Folder() const { return currentDirectory_ / "歌"; }

    // A user of one song on a real MP4 file, so the song is tagged after it arrives.
    static void AddTaggedUser(const std::string& uid, const std::string& title,
                              const std::string& shareId, const std::string& feedMembers = {},
                              std::int64_t posted = 1700000000) {
        // Nickname and title reach the fake service as GBK. The UTF-8 found in the info file
        // therefore shows the program's own conversion. The default posted time is 1700000000
        // seconds.
        Service().AddUser(uid, fake::User{.nickname = codepage::GbkFromUtf8("歌手 🎤"),
                                          .songs = {{.title = codepage::GbkFromUtf8(title),
                                                     .shareId = shareId,
                                                     .media = Mp4(),
                                                     .posted = posted,
                                                     .feedMembers = feedMembers}}});
    }
    // A real MP4 from the fixture folder, so tagging changes its bytes and size.
    static std::string Mp4() { return Read(fs::path(KARAOKE_TAG_FIXTURES) / "plain.m4a"); }
};

TEST_F(CliInfoJsonTest, TheInfoFileHoldsWhatTheServiceSaidAndTheSongAsWritten) {
    const std::string uid = "00000000000000i1";
    // Members the program does not read, Chinese among them, in an order no sorting gives.
    AddTaggedUser(
        uid, "七里香 🎤", "ij1",
        codepage::GbkFromUtf8(R"(,"zlevel":{"n":3,"tags":["K歌","合唱"]},"a_note":null)").bytes());
    const CliResult result = Run({"download", uid, "--write-info-json", "-o", "歌"});
    ASSERT_EQ(result.status, 0) << result.err;

    const std::string song = Read(Folder() / "七里香 🎤1.m4a");
    const std::string text = Read(Folder() / "七里香 🎤1.info.json");
    const QJsonObject info = ParsedInfo(text);
    EXPECT_EQ(info.value("uid").toString().toStdString(), uid);
    EXPECT_EQ(info.value("nickname").toString().toStdString(), "歌手 🎤");
    EXPECT_EQ(info.value("title").toString().toStdString(), "七里香 🎤");
    EXPECT_EQ(info.value("shareid").toString().toStdString(), "ij1");
    EXPECT_EQ(info.value("posted").toInteger(), 1700000000);
    EXPECT_EQ(info.value("play_page").toString().toStdString(),
              "https://" + Service().Host() + "/play?s=ij1");
    EXPECT_EQ(info.value("media_url").toString().toStdString(),
              "https://" + Service().Host() + "/media/ij1.m4a");
    EXPECT_EQ(info.value("file").toString().toStdString(), "七里香 🎤1.m4a");
    // The file as written: tagged, so neither the size nor the digest of what was sent.
    EXPECT_EQ(info.value("size").toInteger(), static_cast<qint64>(song.size()));
    EXPECT_EQ(info.value("sha256").toString().toStdString(), Sha256(song));
    EXPECT_NE(Sha256(song), Sha256(Mp4())) << "the song was tagged";
    // The download time is in UTC, to the second, in the form 2024-01-02T03:04:05Z.
    EXPECT_TRUE(std::regex_match(info.value("downloaded").toString().toStdString(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
    // The feed's element, every member in the feed's order, its strings as UTF-8.
    EXPECT_TRUE(text.ends_with(
        R"("feed_item":{"title":"七里香 🎤","shareid":"ij1","time":1700000000,"score":0,)"
        R"("zlevel":{"n":3,"tags":["K歌","合唱"]},"a_note":null}})"
        "\n"))
        << text;
}

TEST_F(CliInfoJsonTest, PresentSongsGetAMissingInfoFileAndAUsersFileAtItsNameIsKept) {
    ASSERT_EQ(Run({"download", kTenSongs, "--no-tags", "-o", "歌"}).status, 0);
    // A plain run writes no info file.
    EXPECT_FALSE(fs::exists(Folder() / "第1首1.info.json")) << "none unless asked for";
    // A file the user wrote sits at song 2's info name before the setting is turned on.
    std::ofstream(Folder() / "第2首1.info.json") << "mine";
    // The setting asks as the option does.
    const fs::path settings = SettingsHome() / "config" / "karaoke-downloader";
    fs::create_directories(settings);
    std::ofstream(settings / "karaoke-downloader.conf") << "info_json=true\n";
    const CliResult again = Run({"download", kTenSongs, "--no-tags", "-o", "歌"});
    // The settings file is removed right after the run, so it cannot affect the later checks or
    // tests.
    fs::remove(settings / "karaoke-downloader.conf");
    EXPECT_EQ(again.status, 0) << again.err;
    for (int n = 1; n <= 10; ++n) {
        const std::string name = "第" + std::to_string(n) + "首1";
        SCOPED_TRACE(name);
        const std::string text = Read(Folder() / (name + ".info.json"));
        // The user's file at that name is kept byte for byte. The other nine songs get new info
        // files.
        if (n == 2) {
            EXPECT_EQ(text, "mine");
            continue;
        }
        const QJsonObject info = ParsedInfo(text);
        EXPECT_EQ(info.value("file").toString().toStdString(), name + ".m4a");
        EXPECT_EQ(info.value("sha256").toString().toStdString(),
                  Sha256(Read(Folder() / (name + ".m4a"))));
    }
}

TEST_F(CliInfoJsonTest, ASongFetchedAgainRewritesItsOwnInfoFileOnly) {
    ASSERT_EQ(Run({"download", kTenSongs, "--no-tags", "--write-info-json", "-o", "歌"}).status, 0);
    // An info file of the program's that has gone out of date, and the user's own file.
    std::ofstream(Folder() / "第1首1.info.json") << R"({"file":"第1首1.m4a","sha256":"old"})";
    std::ofstream(Folder() / "第2首1.info.json") << "mine";
    const CliResult result = Run(
        {"download", kTenSongs, "--no-tags", "--write-info-json", "--force", "-j1", "-o", "歌"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(
        ParsedInfo(Read(Folder() / "第1首1.info.json")).value("sha256").toString().toStdString(),
        Sha256(Media("media 1")));
    EXPECT_EQ(Read(Folder() / "第2首1.info.json"), "mine");
    // Song 2 was fetched again too, yet its info file stays the user's.
    EXPECT_NE(result.err.find("[2/10] 第2首  下载完成"), std::string::npos) << result.err;
}

TEST_F(CliInfoJsonTest, ALinkAtTheInfoFilesNameIsReplacedNeverFollowed) {
    // A song downloaded now, and one found present.
    for (const bool present : {false, true}) {
        SCOPED_TRACE(present ? "present" : "downloaded");
        fs::remove_all(Folder());
        fs::create_directories(Folder());
        if (present) {
            ASSERT_EQ(Run({"download", kTenSongs, "--no-tags", "-o", "歌"}).status, 0);
        }
        const fs::path target = currentDirectory_ / "target.txt";
        std::ofstream(target) << "untouched";
        // The link points to a file outside the folder that must keep its contents.
        fs::create_symlink(target, Folder() / "第1首1.info.json");
        const CliResult result =
            Run({"download", kTenSongs, "--no-tags", "--write-info-json", "-o", "歌"});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(Read(target), "untouched");
        // symlink_status looks at the name itself, so a regular file here means the link was
        // replaced, not followed.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(Folder() / "第1首1.info.json")));
        EXPECT_EQ(ParsedInfo(Read(Folder() / "第1首1.info.json")).value("shareid").toString(),
                  "c10n1");
    }
}

// A feed without the song's time gives null.
TEST_F(CliInfoJsonTest, ASongNamedToTheLimitHasItsInfoFileNameCutAtACharacter) {
    const std::string uid = "00000000000000i2";
    std::string title;
    // Ninety three-byte characters, 270 bytes, is past a 255-byte name limit even before the
    // suffix.
    for (int i = 0; i < 90; ++i) title += "歌";  // 270 bytes
    // Posted 0 stands for a feed without the song's time, which the info file must write as null.
    AddTaggedUser(uid, title, "ij2", {}, 0);
    const CliResult result = Run({"download", uid, "--write-info-json", "-o", "歌"});
    ASSERT_EQ(result.status, 0) << result.err;
    std::vector<std::string> songs, infos;
    for (const fs::directory_entry& entry : fs::directory_iterator(Folder())) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with(".m4a")) songs.push_back(name);
        if (name.ends_with(".info.json")) infos.push_back(name);
    }
    ASSERT_EQ(songs.size(), 1u);
    ASSERT_EQ(infos.size(), 1u);
    // Drops the 10-byte ".info.json" suffix, leaving a stem of at most 255 - 10 = 245 bytes.
    const std::string stem = infos[0].substr(0, infos[0].size() - 10);
    EXPECT_LE(infos[0].size(), 255u);
    // The title is made only of three-byte characters, so a stem length that is not a multiple of
    // 3 would mean a split character.
    EXPECT_EQ(stem.size() % 3, 0u) << "whole characters only";
    EXPECT_TRUE(songs[0].starts_with(stem));
    // The info suffix is 6 bytes longer than ".m4a", so its stem has to be cut shorter than the
    // song's name.
    EXPECT_LT(stem.size(), songs[0].size() - 4) << "cut shorter than the song's own name";
    const QJsonObject info = ParsedInfo(Read(Folder() / infos[0]));
    EXPECT_EQ(info.value("file").toString().toStdString(), songs[0]);
    EXPECT_TRUE(info.value("posted").isNull());
}

TEST_F(CliInfoJsonTest, SyncWritesThemInEachUsersFolder) {
    // Sync reads the subscription list, so the user is subscribed first. Unsubscribing right after
    // the run keeps the list empty for later tests.
    ASSERT_EQ(Run({"subscribe", kTenSongs}).status, 0);
    const CliResult result = Run({"sync", "--no-tags", "--write-info-json", "-o", "backup"});
    EXPECT_EQ(Run({"unsubscribe", kTenSongs}).status, 0);
    EXPECT_EQ(result.status, 0) << result.err;
    const fs::path folder = currentDirectory_ / "backup" / ("十首 (" + kTenSongs + ")");
    // Sync's folder for the user is named by nickname and uid under backup, and the info file is
    // written there.
    const QJsonObject info = ParsedInfo(Read(folder / "第10首1.info.json"));
    EXPECT_EQ(info.value("uid").toString().toStdString(), kTenSongs);
    EXPECT_EQ(info.value("sha256").toString().toStdString(), Sha256(Media("media 10")));
}

}  // namespace
}  // namespace clitest
