/*
 * Tests DownloadRecord, the file in a download folder that ties each song's share id to the file
 * written for it, with its size, link and optional modification time, plus per-user state. Each
 * test gets a fresh temporary root holding the download folder, so files "outside" the folder can
 * be made beside it. The tests check the JSON against Qt's own reader and the refusal of names
 * that leave the folder. They also cover how an unusable record file is set aside under a
 * UTC-stamped name, and how presence is judged from a file's type, size and time. Finally, they
 * check how separate writers and threads merge their puts on each Save.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "backup/DownloadRecord.h"
#include "backup/SafeFileName.h"
#include "platform/files/FileStatus.h"
#include "platform/files/FolderLock.h"

namespace fs = std::filesystem;
using backup::DownloadRecord;
using Entry = backup::DownloadRecord::Entry;

namespace {

const std::string kRecord(backup::kDownloadRecordName);
// An unusable record is renamed to this prefix followed by a UTC time stamp.
const std::string kAsidePrefix = kRecord + ".unreadable-";

class DownloadRecordTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "record-test-XXXXXX").string();
        // mkdtemp replaces the trailing XXXXXX in the buffer itself, so the pattern string becomes
        // the created directory's path.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        folder_ = root_ / "songs";
        fs::create_directory(folder_);
    }
    void TearDown() override {
        // A test may leave the folder without write permission. Permissions are added back first
        // so remove_all can empty it, and the error_code overload keeps a removed folder from
        // throwing.
        fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::add, ignored_);
        fs::remove_all(root_);
    }

    static std::string Read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        // Reads the whole file as raw bytes, so NULs and invalid UTF-8 come back unchanged.
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static void WriteFile(const fs::path& path, const std::string& bytes) {
        // The unnamed stream is flushed and closed at the end of the statement, before the caller
        // reads the file.
        std::ofstream(path, std::ios::binary) << bytes;
    }
    // The names in `folder`, sorted.
    static std::vector<std::string> Names(const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& item : fs::directory_iterator(folder)) {
            names.push_back(item.path().filename().string());
        }
        // Directory order is unspecified, so names are sorted to make comparisons stable.
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path root_;    // holds the download folder and files "outside" it
    fs::path folder_;  // the download folder
    // Receives the teardown's permission error, which is deliberately not checked.
    std::error_code ignored_;
};

// The default size 3 matches the three-byte files the tests write, such as "abc".
Entry Song(std::string id, std::string fileName, std::uint64_t size = 3) {
    return Entry{.shareId = id,
                 .fileName = std::move(fileName),
                 .link = "http://k.test/s/" + id,
                 .size = size};
}

// A record file holding one song whose members are given as JSON text.
std::string RecordOf(const std::string& songs) {
    // Version 1 is the only version these tests expect Load to accept; "another version" below is
    // set aside.
    return "{\"version\": 1, \"songs\": [" + songs + "]}";
}
// Each argument is spliced in as raw JSON text, so callers can pass a number where text belongs,
// an empty string or an escaped NUL to test validation.
std::string SongJson(const std::string& id = "\"a\"", const std::string& name = "\"a.m4a\"",
                     const std::string& size = "3", const std::string& link = "\"http://x/a\"") {
    return "{\"shareId\": " + id + ", \"fileName\": " + name + ", \"size\": " + size +
           ", \"link\": " + link + "}";
}

// A save round trip must return each entry unchanged. This holds for a UTF-8 name, quotes and a
// backslash in a link, a size above 4 GiB, a nanosecond time, an empty link and a name exactly
// kMaxFileNameBytes long.
TEST_F(DownloadRecordTest, SavedRecordLoadsBackInTheDocumentedFormat) {
    const Entry songs[] = {
        {.shareId = "Xy_9-AbC",
         .fileName = "\xE5\xA5\xBD\xE6\xAD\x8C 1.m4a",
         .link = "https://k.test/play?s=Xy_9&x=\"q\"\\\xE6\xAD\x8C",
         .size = 5'368'709'120,
         .modifiedNs = 1'700'000'000'123'456'789},
        {.shareId = "empty", .fileName = "a..b 2.m4a", .link = "", .size = 0},
        Song("z", std::string(backup::kMaxFileNameBytes, 'n')),
    };
    {
        DownloadRecord record(folder_);
        for (const Entry& song : songs) ASSERT_TRUE(record.Put(song));
        std::error_code error;
        ASSERT_TRUE(record.Save(&error)) << error.message();
    }
    // Only the record may remain, with no temporary file beside it, and it must be readable by
    // others.
    EXPECT_EQ(Names(folder_), std::vector<std::string>{kRecord}) << "a temporary file was left";
    EXPECT_EQ(fs::status(folder_ / kRecord).permissions() & fs::perms::others_read,
              fs::perms::others_read);

    // The problem starts out "stale" so the test can see Load clear it on success.
    std::string problem = "stale";
    const DownloadRecord loaded = DownloadRecord::Load(folder_, &problem);
    EXPECT_EQ(problem, "");
    EXPECT_EQ(loaded.size(), std::size(songs));
    for (const Entry& song : songs) {
        EXPECT_EQ(loaded.Find(song.shareId), song) << song.shareId;
        // OwnerOf looks entries up by file name, the record's second key.
        EXPECT_EQ(loaded.OwnerOf(song.fileName), song) << song.shareId;
    }
    // A lookup needs the whole share id; the prefix "Xy_9" finds nothing.
    EXPECT_EQ(loaded.Find("Xy_9"), std::nullopt);
    // Peek reads the same file; the set-aside test shows it leaves an unusable file in place.
    EXPECT_EQ(DownloadRecord::Peek(folder_).Find(songs[0].shareId), songs[0]);

    // The format the README documents, read by another JSON reader.
    const QJsonObject root =
        QJsonDocument::fromJson(QByteArray::fromStdString(Read(folder_ / kRecord))).object();
    EXPECT_EQ(root.value("version").toInteger(), 1);
    const QJsonArray list = root.value("songs").toArray();
    ASSERT_EQ(list.size(), 3);
    const QJsonObject first = list.at(0).toObject();
    EXPECT_EQ(first.value("shareId").toString().toStdString(), "Xy_9-AbC");
    EXPECT_EQ(first.value("fileName").toString().toStdString(), songs[0].fileName);
    EXPECT_EQ(first.value("size").toInteger(), 5'368'709'120);
    EXPECT_EQ(first.value("link").toString().toStdString(), songs[0].link);
    EXPECT_EQ(first.value("modified").toInteger(), 1'700'000'000'123'456'789);
    // An entry without a modification time writes no "modified" member at all, not a null.
    EXPECT_FALSE(list.at(1).toObject().contains("modified"));
}

// Unknown members such as "by" are ignored, and 1e3 is accepted as the whole number 1000.
TEST_F(DownloadRecordTest, HandWrittenRecordWithExtraMembersLoads) {
    WriteFile(folder_ / kRecord, "{\"version\": 1, \"by\": \"hand\", \"songs\": [" +
                                     SongJson("\"a\"", "\"a.m4a\"", "1e3") + ", " +
                                     SongJson("\"b\"", "\"b.m4a\"", "0") + "]}");
    std::string problem;
    const DownloadRecord record = DownloadRecord::Load(folder_, &problem);
    EXPECT_EQ(problem, "");
    ASSERT_TRUE(record.Find("a"));
    EXPECT_EQ(record.Find("a")->size, 1000u);
    // A missing "modified" stays nullopt, and PresenceOf then judges the file by size alone.
    EXPECT_EQ(record.Find("a")->modifiedNs, std::nullopt) << "an older record's entry";
    EXPECT_EQ(record.Find("b")->link, "http://x/a");
}

// uid, missingSince and posted survive a round trip. SongsOf returns a uid's songs in the record's
// order, and the empty uid matches entries that never had one.
TEST_F(DownloadRecordTest, SongsKeepTheirUserAndTheDayTheyWentMissing) {
    Entry gone = Song("gone", "gone.m4a");
    gone.uid = "\xE7\x94\xA8\xE6\x88\xB7 1";
    gone.missingSince = "2026-02-28";
    gone.posted = 1'700'000'000;
    Entry listed = Song("listed", "listed.m4a");
    listed.uid = gone.uid;
    const Entry older = Song("older", "older.m4a");
    {
        DownloadRecord record(folder_);
        for (const Entry& song : {gone, listed, older}) ASSERT_TRUE(record.Put(song));
        ASSERT_TRUE(record.Save());
    }
    const DownloadRecord loaded = DownloadRecord::Load(folder_);
    EXPECT_EQ(loaded.Find("gone"), gone);
    EXPECT_EQ(loaded.Find("older"), older);
    EXPECT_EQ(loaded.SongsOf(gone.uid), (std::vector<Entry>{gone, listed}));
    EXPECT_EQ(loaded.SongsOf(""), std::vector<Entry>{older}) << "older entries name no user";

    const QJsonArray list =
        QJsonDocument::fromJson(QByteArray::fromStdString(Read(folder_ / kRecord)))
            .object()
            .value("songs")
            .toArray();
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list.at(0).toObject().value("uid").toString().toStdString(), gone.uid);
    EXPECT_EQ(list.at(0).toObject().value("missingSince").toString(), "2026-02-28");
    EXPECT_EQ(list.at(0).toObject().value("posted").toInteger(), 1'700'000'000);
    // Optional members that are unset are left out of the file.
    EXPECT_FALSE(list.at(1).toObject().contains("missingSince"));
    EXPECT_FALSE(list.at(2).toObject().contains("uid"));
}

// PutUser refuses an empty uid, a uid holding a NUL, and a uid or nickname that is not valid
// UTF-8; each refusal stores nothing.
TEST_F(DownloadRecordTest, UsersRoundTripAndBadOnesAreRefused) {
    const DownloadRecord::UserState full{.nickname = "\xE6\xAD\x8C\xE6\x89\x8B \"q\"",
                                         .lastFullWalkNs = 1'700'000'000'123'456'789,
                                         .lastBackupNs = -5};
    {
        DownloadRecord record(folder_);
        EXPECT_EQ(record.User("u1"), std::nullopt);
        ASSERT_TRUE(record.PutUser("u1", full));
        // A uid with a quote and a backslash must be escaped in the file and read back unchanged.
        ASSERT_TRUE(record.PutUser("\xE7\x94\xA8\"\\", {}));
        for (const std::string& bad :
             {std::string(), std::string("a\0b", 3), std::string("\xFF")}) {
            EXPECT_FALSE(record.PutUser(bad, full)) << bad;
        }
        EXPECT_FALSE(record.PutUser("u3", {.nickname = "\xC0"}));
        EXPECT_EQ(record.User("u3"), std::nullopt);
        ASSERT_TRUE(record.Save()) << "users alone are worth a save";
    }
    std::string problem;
    const DownloadRecord loaded = DownloadRecord::Load(folder_, &problem);
    EXPECT_EQ(problem, "");
    EXPECT_EQ(loaded.User("u1"), full);
    EXPECT_EQ(loaded.User("\xE7\x94\xA8\"\\"), DownloadRecord::UserState{});
    // size counts songs only, so a record of users alone has size 0.
    EXPECT_EQ(loaded.size(), 0u);

    const QJsonObject users =
        QJsonDocument::fromJson(QByteArray::fromStdString(Read(folder_ / kRecord)))
            .object()
            .value("users")
            .toObject();
    const QJsonObject u1 = users.value("u1").toObject();
    EXPECT_EQ(u1.value("lastFullWalk").toInteger(), 1'700'000'000'123'456'789);
    // A negative time is stored and read back as it is.
    EXPECT_EQ(u1.value("lastBackup").toInteger(), -5);
    EXPECT_EQ(users.value(QString::fromUtf8("\xE7\x94\xA8\"\\")).toObject(), QJsonObject());
}

// A file without uid, missingSince or users members loads with those left empty.
TEST_F(DownloadRecordTest, RecordOfAnOlderVersionReadsWithoutUsers) {
    WriteFile(folder_ / kRecord, RecordOf(SongJson()));
    std::string problem;
    const DownloadRecord record = DownloadRecord::Load(folder_, &problem);
    EXPECT_EQ(problem, "");
    ASSERT_TRUE(record.Find("a"));
    EXPECT_EQ(record.Find("a")->uid, "");
    EXPECT_EQ(record.Find("a")->missingSince, std::nullopt);
    // Users and songs are kept apart, so the song "a" gives no user "a".
    EXPECT_EQ(record.User("a"), std::nullopt);
}

// Unlike unknown members, these known members in the wrong type or form make Load fail. The file
// is then set aside, so each case empties the folder for the next one.
TEST_F(DownloadRecordTest, MalformedUserMembersMakeTheRecordUnusable) {
    const struct {
        const char* name;
        std::string file;
    } cases[] = {
        {"uid not text", RecordOf(SongJson().insert(1, "\"uid\": 7, "))},
        {"day not text", RecordOf(SongJson().insert(1, "\"missingSince\": 1, "))},
        {"day not a date", RecordOf(SongJson().insert(1, "\"missingSince\": \"2026-02-30\", "))},
        {"day in another form", RecordOf(SongJson().insert(1, "\"missingSince\": \"1.2.2026\", "))},
        {"users not an object", "{\"version\": 1, \"songs\": [], \"users\": []}"},
        {"user not an object", "{\"version\": 1, \"songs\": [], \"users\": {\"u\": 1}}"},
        {"empty uid", "{\"version\": 1, \"songs\": [], \"users\": {\"\": {}}}"},
        {"time not whole",
         "{\"version\": 1, \"songs\": [], \"users\": {\"u\": {\"lastFullWalk\": 1.5}}}"},
        {"nickname not text",
         "{\"version\": 1, \"songs\": [], \"users\": {\"u\": {\"nickname\": []}}}"},
    };
    for (const auto& test : cases) {
        WriteFile(folder_ / kRecord, test.file);
        std::string problem;
        const DownloadRecord record = DownloadRecord::Load(folder_, &problem);
        EXPECT_NE(problem, "") << test.name;
        EXPECT_EQ(record.size(), 0u) << test.name;
        // The record's name is free again because the file was renamed aside.
        EXPECT_FALSE(fs::exists(folder_ / kRecord)) << test.name << ": not set aside";
        for (const std::string& name : Names(folder_)) fs::remove(folder_ / name);
    }
}

// Neither an empty folder nor a missing one is a problem. A Save with nothing put writes no file
// and creates no folder.
TEST_F(DownloadRecordTest, FolderWithoutRecordStartsEmptyAndWritesNothingUntilAPut) {
    for (const fs::path& folder : {folder_, root_ / "missing"}) {
        std::string problem = "stale";
        DownloadRecord record = DownloadRecord::Load(folder, &problem);
        EXPECT_EQ(problem, "");
        EXPECT_EQ(record.size(), 0u);
        EXPECT_TRUE(record.Save());
    }
    EXPECT_TRUE(Names(folder_).empty());
    EXPECT_FALSE(fs::exists(root_ / "missing"));
}

// Put keys by share id and by file name. A new file for a song releases its old name, and a song
// taking another song's file name drops that other song.
TEST_F(DownloadRecordTest, PutReplacesTheSongsEntryAndTakesItsFileFromAnotherSong) {
    DownloadRecord record(folder_);
    ASSERT_TRUE(record.Put(Song("a", "x.m4a")));
    ASSERT_TRUE(record.Put(Song("a", "y.m4a", 9)));
    EXPECT_EQ(record.Find("a"), Song("a", "y.m4a", 9));
    EXPECT_EQ(record.OwnerOf("x.m4a"), std::nullopt);
    EXPECT_EQ(record.OwnerOf("y.m4a"), Song("a", "y.m4a", 9));

    // Song numbers shift as songs are published: b now writes the file a had.
    ASSERT_TRUE(record.Put(Song("b", "y.m4a")));
    EXPECT_EQ(record.Find("a"), std::nullopt);
    EXPECT_EQ(record.OwnerOf("y.m4a"), Song("b", "y.m4a"));
    EXPECT_EQ(record.size(), 1u);
    // A file the record never wrote has no owner.
    EXPECT_EQ(record.OwnerOf("user's own.m4a"), std::nullopt);

    ASSERT_TRUE(record.Save());
    const DownloadRecord loaded = DownloadRecord::Load(folder_);
    EXPECT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded.Find("b"), Song("b", "y.m4a"));
}

// Each case must fail Put. The record stays empty, so the final Save writes no file.
TEST_F(DownloadRecordTest, PutRefusesEntriesThatWouldLeaveTheFolder) {
    WriteFile(root_ / "outside.m4a", "abc");
    struct Case {
        const char* label;
        Entry entry;
    } cases[] = {
        {"parent", Song("a", "../outside.m4a")},
        {"absolute", Song("a", (root_ / "outside.m4a").string())},
        {"subfolder", Song("a", "sub/x.m4a")},
        {"backslash", Song("a", "..\\outside.m4a")},
        {"empty name", Song("a", "")},
        {"dot", Song("a", ".")},
        {"dot dot", Song("a", "..")},
        {"NUL in name", Song("a", std::string("x\0/../y.m4a", 11))},
        {"not UTF-8", Song("a", "\xFF\xFE.m4a")},
        {"too long", Song("a", std::string(backup::kMaxFileNameBytes + 1, 'n'))},
        {"the record itself", Song("a", kRecord)},
        {"the record's temporary file", Song("a", kRecord + ".tmp-abcdef")},
        {"the folder's lock file", Song("a", std::string(backup::kFolderLockName))},
        {"empty share id", Song("", "x.m4a")},
        {"NUL in share id", Song(std::string("a\0b", 3), "x.m4a")},
        {"NUL in link",
         {.shareId = "a", .fileName = "x.m4a", .link = std::string("h\0", 2), .size = 1}},
        {"size beyond a file's", Song("a", "x.m4a", std::uint64_t{1} << 63)},
    };
    DownloadRecord record(folder_);
    for (const Case& c : cases) {
        EXPECT_FALSE(record.Put(c.entry)) << c.label;
        // A refused entry is never reported as present either.
        EXPECT_EQ(record.PresenceOf(c.entry), DownloadRecord::Presence::Missing) << c.label;
    }
    EXPECT_EQ(record.size(), 0u);
    EXPECT_TRUE(record.Save());
    EXPECT_TRUE(Names(folder_).empty());
}

// A file as the program wrote it is whole; one of another size, or of another modification time
// where the entry keeps the time it wrote (older records do not), is the user's now; anything
// but a regular file is no song, and neither is an error page an earlier version recorded.
TEST_F(DownloadRecordTest, PresenceTellsTheFileAsWrittenFromOneChangedSince) {
    WriteFile(folder_ / "exact.m4a", "abc");
    WriteFile(folder_ / "short.m4a", "ab");
    WriteFile(folder_ / "long.m4a", "abcd");
    WriteFile(folder_ / "empty.m4a", "");
    // This text is 25 bytes: an entry of size 25 is taken as a recorded error page and so Missing,
    // while size 26 makes it the user's Changed file.
    WriteFile(folder_ / "page.m4a", "\n<HTML><title>403</title>");
    fs::create_directory(folder_ / "folder.m4a");
    WriteFile(root_ / "outside.m4a", "abc");
    // A link is not a regular file, so it counts as Missing even though its target has the right
    // size.
    fs::create_symlink(root_ / "outside.m4a", folder_ / "link.m4a");
    // The written time is read back from the file system, so the comparison uses the same clock
    // and precision as the check.
    const std::int64_t written = files::StatusAt(folder_ / "exact.m4a")->stamp.modifiedNs;
    using enum DownloadRecord::Presence;
    enum Time { None, AsWritten, Other };
    struct Case {
        const char* name;
        std::uint64_t size;
        Time time;
        DownloadRecord::Presence presence;
    } cases[] = {
        {"exact.m4a", 3, AsWritten, Whole},  {"exact.m4a", 3, None, Whole},
        {"exact.m4a", 3, Other, Changed},    {"empty.m4a", 0, None, Whole},
        {"short.m4a", 3, None, Changed},     {"long.m4a", 3, None, Changed},
        {"long.m4a", 3, AsWritten, Changed}, {"gone.m4a", 3, None, Missing},
        {"gone.m4a", 0, AsWritten, Missing}, {"folder.m4a", 0, None, Missing},
        {"link.m4a", 3, None, Missing},      {"page.m4a", 25, None, Missing},
        {"page.m4a", 26, None, Changed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.time));
        Entry entry = Song("a", c.name, c.size);
        // Other is one millisecond earlier than the file's real time, so size alone cannot save it
        // from Changed.
        if (c.time != None) entry.modifiedNs = c.time == AsWritten ? written : written - 1'000'000;
        DownloadRecord record(folder_);
        // Presence is asked before the entry is put, so PresenceOf works for entries not in the
        // record.
        EXPECT_EQ(record.PresenceOf(entry), c.presence);
        // A changed file is still the song's, for whoever asks for it.
        ASSERT_TRUE(record.Put(entry));
        // FindPresent gives the entry whenever the file is Whole or Changed.
        EXPECT_EQ(record.FindPresent("a").has_value(), c.presence != Missing);
    }
}

// Each unusable record is moved aside unchanged, under the prefix, and named in a one-line
// problem; Peek does neither. The folder then takes a fresh record. Each case uses its own folder,
// named by its label.
TEST_F(DownloadRecordTest, UnusableRecordIsSetAsideAndTheRecordStartsEmpty) {
    const std::string good = RecordOf(SongJson());
    struct Case {
        const char* label;
        std::string bytes;
    } cases[] = {
        {"truncated", good.substr(0, good.size() - 5)},
        {"empty", ""},
        {"not JSON", "songs: a.m4a"},
        {"garbage after", good + "x"},
        {"array", "[" + SongJson() + "]"},
        {"no version", "{\"songs\": [" + SongJson() + "]}"},
        {"another version", "{\"version\": 2, \"songs\": []}"},
        {"songs not a list", "{\"version\": 1, \"songs\": {}}"},
        {"song not an object", RecordOf("\"a.m4a\"")},
        {"parent name", RecordOf(SongJson("\"a\"", "\"../a.m4a\""))},
        {"absolute path", RecordOf(SongJson("\"a\"", "\"/etc/passwd\""))},
        {"subfolder", RecordOf(SongJson("\"a\"", "\"sub/x.m4a\""))},
        {"backslash", RecordOf(SongJson("\"a\"", "\"sub\\\\x.m4a\""))},
        {"dot dot", RecordOf(SongJson("\"a\"", "\"..\""))},
        {"NUL in name", RecordOf(SongJson("\"a\"", "\"a\\u0000.m4a\""))},
        {"raw NUL in name", RecordOf(SongJson("\"a\"", std::string("\"a\0.m4a\"", 8)))},
        {"NUL in share id", RecordOf(SongJson("\"a\\u0000b\""))},
        {"not UTF-8", RecordOf(SongJson("\"a\"", "\"\xC0\xAF.m4a\""))},
        {"name not text", RecordOf(SongJson("\"a\"", "7"))},
        {"no link", RecordOf("{\"shareId\": \"a\", \"fileName\": \"a.m4a\", \"size\": 3}")},
        {"empty share id", RecordOf(SongJson("\"\""))},
        {"negative size", RecordOf(SongJson("\"a\"", "\"a.m4a\"", "-1"))},
        {"fractional size", RecordOf(SongJson("\"a\"", "\"a.m4a\"", "1.5"))},
        {"size as text", RecordOf(SongJson("\"a\"", "\"a.m4a\"", "\"3\""))},
        {"size beyond a file's", RecordOf(SongJson("\"a\"", "\"a.m4a\"", "1e19"))},
        {"modification time as text",
         RecordOf("{\"shareId\": \"a\", \"fileName\": \"a.m4a\", \"size\": 3, \"link\": \"\", "
                  "\"modified\": \"1700000000\"}")},
        {"fractional modification time",
         RecordOf("{\"shareId\": \"a\", \"fileName\": \"a.m4a\", \"size\": 3, \"link\": \"\", "
                  "\"modified\": 1.5}")},
        {"duplicate share ids", RecordOf(SongJson() + "," + SongJson("\"a\"", "\"b.m4a\""))},
        {"duplicate file names", RecordOf(SongJson() + "," + SongJson("\"b\"", "\"a.m4a\""))},
        {"too large", good + std::string(backup::kMaxDownloadRecordBytes, ' ')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path folder = root_ / c.label;
        fs::create_directory(folder);
        WriteFile(folder / kRecord, c.bytes);

        // A reader that only peeks finds nothing and leaves the file where it is.
        EXPECT_EQ(DownloadRecord::Peek(folder).size(), 0u);
        EXPECT_EQ(Names(folder), std::vector<std::string>{kRecord});

        std::string problem;
        DownloadRecord record = DownloadRecord::Load(folder, &problem);
        EXPECT_EQ(record.size(), 0u);
        EXPECT_NE(problem, "");
        // The problem must hold no line break.
        EXPECT_EQ(problem.find('\n'), std::string::npos);
        const std::vector<std::string> names = Names(folder);
        ASSERT_EQ(names.size(), 1u);
        EXPECT_TRUE(names[0].starts_with(kAsidePrefix)) << names[0];
        // The problem text includes the set-aside file's name.
        EXPECT_NE(problem.find(names[0]), std::string::npos) << problem;
        // Compared as a bool so a failure prints no file contents, which in "too large" exceed
        // kMaxDownloadRecordBytes.
        EXPECT_EQ(Read(folder / names[0]) == c.bytes, true) << "the set-aside file was changed";

        ASSERT_TRUE(record.Put(Song("b", "b.m4a")));
        ASSERT_TRUE(record.Save());
        EXPECT_EQ(DownloadRecord::Load(folder).Find("b"), Song("b", "b.m4a"));
    }
}

// A directory or a FIFO at the record's name is set aside too. For the FIFO, Load must return
// instead of blocking in open.
TEST_F(DownloadRecordTest, WhatIsNotAFileAtTheRecordsNameIsSetAsideWithoutWaiting) {
    fs::create_directory(folder_ / kRecord);
    WriteFile(folder_ / kRecord / "inside", "kept");
    std::string problem;
    EXPECT_EQ(DownloadRecord::Load(folder_, &problem).size(), 0u);
    ASSERT_EQ(Names(folder_).size(), 1u);
    EXPECT_EQ(Read(folder_ / Names(folder_)[0] / "inside"), "kept");
    // Removed so the FIFO below is the folder's only entry.
    fs::remove_all(folder_ / Names(folder_)[0]);

    // Opening a FIFO for reading waits for a writer unless told not to.
    ASSERT_EQ(::mkfifo((folder_ / kRecord).c_str(), 0600), 0);
    EXPECT_EQ(DownloadRecord::Load(folder_, &problem).size(), 0u);
    EXPECT_NE(problem, "");
    ASSERT_EQ(Names(folder_).size(), 1u);
    EXPECT_TRUE(Names(folder_)[0].starts_with(kAsidePrefix));
}

// The stamp has the strftime form %Y%m%dT%H%M%SZ in UTC and must fall between the times taken just
// before and after the load.
TEST_F(DownloadRecordTest, SetAsideNameCarriesTheUtcTimeOfTheLoad) {
    const auto utcNow = [] {
        const std::time_t now =
            std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
        std::tm parts{};
        ::gmtime_r(&now, &parts);
        char text[32];
        std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
        return std::string(text);
    };
    WriteFile(folder_ / kRecord, "not JSON");
    const std::string before = utcNow();
    DownloadRecord::Load(folder_);
    const std::string after = utcNow();
    ASSERT_EQ(Names(folder_).size(), 1u);
    ASSERT_TRUE(Names(folder_)[0].starts_with(kAsidePrefix));
    const std::string stamp = Names(folder_)[0].substr(kAsidePrefix.size());
    // Equal lengths let string comparison order the stamps as times.
    EXPECT_EQ(stamp.size(), before.size()) << stamp;
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
}

// Three loads within one second get the same stamp, yet all three files must be kept, so the aside
// names must differ in some other way.
TEST_F(DownloadRecordTest, RecordsSetAsideInTheSameSecondAreAllKept) {
    const std::string bad[] = {"first", "second", "third"};
    for (const std::string& bytes : bad) {
        WriteFile(folder_ / kRecord, bytes);
        std::string problem;
        DownloadRecord::Load(folder_, &problem);
        EXPECT_NE(problem, "");
    }
    std::vector<std::string> kept;
    for (const std::string& name : Names(folder_)) kept.push_back(Read(folder_ / name));
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (std::vector<std::string>{"first", "second", "third"}));
}

// A symlink at the record's name is moved aside as a link; its target is neither read nor changed.
TEST_F(DownloadRecordTest, RecordThatIsALinkIsNeitherReadNorWrittenThrough) {
    const fs::path outside = root_ / "outside.json";
    const std::string theirs = RecordOf(SongJson());
    WriteFile(outside, theirs);
    fs::create_symlink(outside, folder_ / kRecord);

    std::string problem;
    DownloadRecord record = DownloadRecord::Load(folder_, &problem);
    EXPECT_EQ(record.Find("a"), std::nullopt);
    EXPECT_NE(problem, "");
    ASSERT_EQ(Names(folder_).size(), 1u);
    // The aside entry is still a link: it was renamed, not copied.
    EXPECT_TRUE(fs::is_symlink(folder_ / Names(folder_)[0]));

    // A link put there while the run goes on is replaced, not written through.
    fs::create_symlink(outside, folder_ / kRecord);
    ASSERT_TRUE(record.Put(Song("b", "b.m4a")));
    ASSERT_TRUE(record.Save());
    EXPECT_EQ(Read(outside), theirs);
    // symlink_status looks at the entry itself, so a regular file there means Save replaced the
    // link.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder_ / kRecord)));
    EXPECT_EQ(DownloadRecord::Load(folder_).Find("b"), Song("b", "b.m4a"));
}

// Takes the effective user id of "nobody" while alive, when running as root (for whom
// permission bits do not bind), so that a folder without write permission refuses writes.
class NotRoot {
public:
    // Remembers whether the process started as root, so the destructor restores exactly that.
    NotRoot() : wasRoot_(::geteuid() == 0) {
        if (wasRoot_) {
            EXPECT_EQ(::seteuid(65534), 0);
        }
    }
    ~NotRoot() {
        if (wasRoot_) {
            EXPECT_EQ(::seteuid(0), 0);
        }
    }

private:
    bool wasRoot_;
};

// A Save that cannot write leaves the previous file as it was and no temporary file. The entries
// stay in memory for a later Save.
TEST_F(DownloadRecordTest, FailedSaveKeepsTheEarlierRecordAndLeavesNoTemporaryFile) {
    DownloadRecord record(folder_);
    ASSERT_TRUE(record.Put(Song("a", "a.m4a")));
    ASSERT_TRUE(record.Save());
    const std::string earlier = Read(folder_ / kRecord);

    ASSERT_TRUE(record.Put(Song("b", "b.m4a")));
    // root_ gets search permission for others, so the process can still reach the folder after it
    // leaves root.
    fs::permissions(root_, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    // Without owner write permission on the folder, the temporary file cannot be created, hence
    // permission_denied below.
    fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    {
        NotRoot notRoot;
        std::error_code error;
        EXPECT_FALSE(record.Save(&error));
        EXPECT_EQ(error, std::errc::permission_denied) << error.message();
    }
    // Runs as root again, since NotRoot's scope has ended, and gives the folder back its write
    // permission.
    fs::permissions(folder_, fs::perms::owner_all);
    EXPECT_EQ(Read(folder_ / kRecord), earlier);
    EXPECT_EQ(Names(folder_), std::vector<std::string>{kRecord});

    // A folder in the way of the rename: the temporary file was written, then must go.
    fs::rename(folder_ / kRecord, root_ / "earlier.json");
    // A non-empty directory now holds the record's name, so the rename over it fails after the
    // temporary file was written.
    fs::create_directory(folder_ / kRecord);
    WriteFile(folder_ / kRecord / "inside", "x");
    std::error_code error;
    EXPECT_FALSE(record.Save(&error));
    EXPECT_TRUE(error);
    EXPECT_EQ(Names(folder_), std::vector<std::string>{kRecord});
    fs::remove_all(folder_ / kRecord);

    // What failed to be written is written by the next Save.
    ASSERT_TRUE(record.Save(&error)) << error.message();
    const DownloadRecord loaded = DownloadRecord::Load(folder_);
    EXPECT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded.Find("b"), Song("b", "b.m4a"));

    // With the folder gone, Save creates nothing and reports no_such_file_or_directory.
    fs::remove_all(folder_);
    ASSERT_TRUE(record.Put(Song("c", "c.m4a")));
    EXPECT_FALSE(record.Save(&error));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
}

// Save merges with what is on disk. Songs another writer saved stay, and this writer's own puts
// override the other's for the same share id. A file name taken by another song drops the song
// that had it.
TEST_F(DownloadRecordTest, TwoWritersOfOneFolderKeepEachOthersSongs) {
    {
        DownloadRecord earlier(folder_);
        ASSERT_TRUE(earlier.Put(Song("old", "old.m4a")));
        ASSERT_TRUE(earlier.Put(Song("kept", "kept.m4a")));
        ASSERT_TRUE(earlier.Save());
    }
    // Two programs load the record at once and save in turns, each unaware of the other.
    DownloadRecord first = DownloadRecord::Load(folder_);
    DownloadRecord second = DownloadRecord::Load(folder_);
    ASSERT_TRUE(first.Put(Song("a1", "a1.m4a")));
    // InPlace and the default flush both merge; they differ only in how the file is put to disk.
    ASSERT_TRUE(first.Save(nullptr, DownloadRecord::Flush::InPlace));
    ASSERT_TRUE(second.Put(Song("b1", "b1.m4a")));
    // The second takes the file "old.m4a" for its song: the song "old" is no longer there.
    ASSERT_TRUE(second.Put(Song("new", "old.m4a")));
    // The second fetches "kept" again under another name: what the first loaded of it is stale.
    ASSERT_TRUE(second.Put(Song("kept", "kept (2).m4a", 9)));
    // Both fetch "shared"; the second's file is the one written last.
    ASSERT_TRUE(second.Put(Song("shared", "shared (2).m4a")));
    // The first puts "shared" after the second does but saves last, so its own put is what the
    // file keeps.
    ASSERT_TRUE(first.Put(Song("shared", "shared.m4a")));
    ASSERT_TRUE(second.Save());
    ASSERT_TRUE(first.Put(Song("a2", "a2.m4a")));
    ASSERT_TRUE(first.Save());

    const DownloadRecord loaded = DownloadRecord::Load(folder_);
    for (const char* id : {"a1", "a2", "b1"}) {
        EXPECT_EQ(loaded.Find(id), Song(id, std::string(id) + ".m4a")) << id;
    }
    EXPECT_EQ(loaded.Find("kept"), Song("kept", "kept (2).m4a", 9)) << "the other's is newer";
    EXPECT_EQ(loaded.OwnerOf("kept.m4a"), std::nullopt);
    EXPECT_EQ(loaded.Find("new"), Song("new", "old.m4a"));
    EXPECT_EQ(loaded.Find("old"), std::nullopt);
    // The songs a writer put are its own: its last save says where its file is.
    EXPECT_EQ(loaded.Find("shared"), Song("shared", "shared.m4a"));
    EXPECT_EQ(loaded.size(), 6u);
    // The merged record is the one the first answers from now.
    EXPECT_EQ(first.Find("b1"), Song("b1", "b1.m4a"));
    EXPECT_EQ(first.OwnerOf("old.m4a"), Song("new", "old.m4a"));
    EXPECT_EQ(Names(folder_), std::vector<std::string>{kRecord});

    // A record file removed meanwhile loses nothing either writer still knows.
    fs::remove(folder_ / kRecord);
    // The second writes all it holds, its own songs and those merged in its earlier save, without
    // needing the file that was removed.
    ASSERT_TRUE(second.Put(Song("b2", "b2.m4a")));
    ASSERT_TRUE(second.Save());
    EXPECT_EQ(DownloadRecord::Load(folder_).size(), 6u);

    // Users merge as songs do: each writer's own puts win, the others' users stay.
    ASSERT_TRUE(first.PutUser("shared", {.nickname = "first"}));
    // Users merge the same way as songs.
    ASSERT_TRUE(first.PutUser("one", {.lastFullWalkNs = 1}));
    ASSERT_TRUE(first.Save());
    ASSERT_TRUE(second.PutUser("shared", {.nickname = "second"}));
    ASSERT_TRUE(second.PutUser("two", {.lastBackupNs = 2}));
    ASSERT_TRUE(second.Save());
    ASSERT_TRUE(first.PutUser("three", {}));
    ASSERT_TRUE(first.Save());
    const DownloadRecord users = DownloadRecord::Load(folder_);
    EXPECT_EQ(users.User("shared"), DownloadRecord::UserState{.nickname = "first"})
        << "the first put it last, as its save says";
    EXPECT_EQ(users.User("one"), DownloadRecord::UserState{.lastFullWalkNs = 1});
    EXPECT_EQ(users.User("two"), DownloadRecord::UserState{.lastBackupNs = 2});
    EXPECT_EQ(users.User("three"), DownloadRecord::UserState{});
    // The second's save merged in the first's "one", yet kept its own put for "shared" in memory.
    EXPECT_EQ(second.User("one"), DownloadRecord::UserState{.lastFullWalkNs = 1});
    EXPECT_EQ(second.User("shared"), DownloadRecord::UserState{.nickname = "second"});

    // An older version rewrites the record without its users: a writer that knew them keeps them.
    WriteFile(folder_ / kRecord, RecordOf(SongJson()));
    // The file now holds only song "a" and no users. The second's save keeps "a" from disk and
    // writes back every user it holds.
    ASSERT_TRUE(second.Put(Song("b3", "b3.m4a")));
    ASSERT_TRUE(second.Save());
    const DownloadRecord rewritten = DownloadRecord::Load(folder_);
    EXPECT_TRUE(rewritten.Find("a"));
    EXPECT_EQ(rewritten.User("one"), DownloadRecord::UserState{.lastFullWalkNs = 1});
    EXPECT_EQ(rewritten.User("shared"), DownloadRecord::UserState{.nickname = "second"});
}

// Put and Save are called on one record from eight threads at once. After each of its saves, a
// thread reloads the file and checks that every song it has put so far is there.
TEST_F(DownloadRecordTest, SongsRecordedFromManyThreadsAreAllSaved) {
    constexpr int kThreads = 8;
    constexpr int kSongsEach = 25;
    DownloadRecord record(folder_);
    std::vector<std::thread> threads;
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kSongsEach; ++i) {
                const std::string id = std::to_string(t) + "-" + std::to_string(i);
                // Saves that only put the record in place and saves to the disk, mixed.
                const auto flush = (t + i) % 2 == 0 ? DownloadRecord::Flush::InPlace
                                                    : DownloadRecord::Flush::Durable;
                // Failures are counted per thread, so each thread writes only its own slot of the
                // vector.
                if (!record.Put(Song(id, id + ".m4a")) || !record.Save(nullptr, flush)) {
                    ++failures[t];
                }
                // When Save returns, the file holds every song this thread put, whichever
                // thread wrote it and whatever the others wrote since.
                const DownloadRecord onDisk = DownloadRecord::Load(folder_);
                for (int j = 0; j <= i; ++j) {
                    if (!onDisk.Find(std::to_string(t) + "-" + std::to_string(j))) ++failures[t];
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures, std::vector<int>(kThreads, 0));

    // The last rename must carry every song, not an older snapshot of another thread.
    const DownloadRecord loaded = DownloadRecord::Load(folder_);
    // Eight threads times 25 songs give 200 entries, each with its own share id and file name.
    EXPECT_EQ(loaded.size(), std::size_t{kThreads * kSongsEach});
    EXPECT_EQ(Names(folder_), std::vector<std::string>{kRecord});
}

}  // namespace
