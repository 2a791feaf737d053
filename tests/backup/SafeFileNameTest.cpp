/*
 * Checks the file-name rules. SafeFileName replaces characters that Linux or Windows refuses,
 * leading dots, bidirectional controls, invalid UTF-8 and Windows device names. It then fits the
 * name plus its tail within kMaxFileNameBytes by cutting whole characters from the name only.
 * Later tests show that SongFileNames, UserFolderName and PlaylistFileName apply the same rules to
 * text from the engine's GB18030 strings. They also show that their endings (the counter and
 * extension, " (uid)", ".m3u8") survive the cut.
 */
#include <gtest/gtest.h>

#include <string>

#include "backup/SafeFileName.h"
#include "backup/SongFileNames.h"
#include "backup/UserFileNames.h"
#include "platform/codepage/CodePage.h"

namespace {

// Only the name is cleaned, and the tail is appended as given. For example, "../../x" becomes
// "___.._x": the leading ".." turns into "__", each "/" into "_", and the later ".." stays because
// it no longer leads.
TEST(SafeFileNameTest, ReplacesWhatLinuxOrWindowsRefuses) {
    struct Case {
        // Device names such as "CON", "nul.mix", "com1" and "aux .x" get a "_" prefix in any case,
        // while "CON1" and "console" are kept. So the match is on the part before a dot or space.
        const char* label;
        std::string name;
        // When the tail is empty, trailing dots and spaces are dropped ("song. ." becomes "song"),
        // and a name left empty becomes "_". An empty name with a tail gives the tail alone.
        std::string tail;
        std::string expected;
    } cases[] = {
        {"plain", "abc", "1.m4a", "abc1.m4a"},
        {"chinese kept", "\xE5\xA5\xBD\xE6\xAD\x8C", "1.m4a",
         "\xE5\xA5\xBD\xE6\xAD\x8C"
         "1.m4a"},
        {"parent walk", "../../x", "1.m4a", "___.._x1.m4a"},
        {"leading dot", ".hidden", "1.m4a", "_hidden1.m4a"},
        {"leading dots", "...x.y", "", "___x.y"},
        {"slash", "a/b", "1.m4a", "a_b1.m4a"},
        {"windows set", "a\\b:c*d?e\"f<g>h|i", "1.m4a", "a_b_c_d_e_f_g_h_i1.m4a"},
        {"controls",
         std::string("a\tb\nc\x7F"
                     "d\x01",
                     8),
         "1.m4a", "a_b_c_d_1.m4a"},
        {"not utf8", "a\xFF\xC3z", "1.m4a", "a__z1.m4a"},
        {"bidirectional marks",
         "a\xE2\x80\x8E"
         "b\xE2\x80\x8F"
         "c",
         "1.m4a", "a_b_c1.m4a"},
        {"bidirectional embeddings and overrides",
         "\xE6\xAD\x8C\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD\xE2\x80\xAE"
         "gpj.exe",
         "", "\xE6\xAD\x8C_____gpj.exe"},
        {"bidirectional isolates", "\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9z", ".m4a",
         "____z.m4a"},
        {"their neighbours kept", "\xE2\x80\x8D\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA",
         ".m4a", "\xE2\x80\x8D\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA.m4a"},
        {"empty name", "", "1.m4a", "1.m4a"},
        {"device", "CON", ".m4a", "_CON.m4a"},
        {"device any case", "nul.mix", "1.m4a", "_nul.mix1.m4a"},
        {"device number", "com1", ".m4a", "_com1.m4a"},
        {"device superscript", "LPT\xC2\xB9", ".m4a", "_LPT\xC2\xB9.m4a"},
        {"device with space", "aux .x", "1.m4a", "_aux .x1.m4a"},
        {"not a device", "CON1", ".m4a", "CON1.m4a"},
        {"not a device 2", "console", ".m4a", "console.m4a"},
        {"trailing dots without tail", "song. .", "", "song"},
        {"only dots without tail", "..", "", "_"},
        {"dot without tail", ".", "", "_"},
        {"nothing at all", "", "", "_"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(backup::SafeFileName(c.name, c.tail), c.expected) << c.label;
    }
}

// The name is 600 bytes and the tail 9. The tail must survive whole, and the name must be cut on a
// character boundary: 255 - 9 = 246 bytes is a multiple of 3, so 246 bytes, or 82 characters,
// remain.
TEST(SafeFileNameTest, StaysWithin255BytesCuttingWholeCharacters) {
    std::string longName;
    for (int i = 0; i < 200; ++i) longName += "\xE6\xAD\x8C";  // 600 bytes of three-byte characters
    const std::string tail = " (2)1.m4a";
    const std::string safe = backup::SafeFileName(longName, tail);
    EXPECT_LE(safe.size(), backup::kMaxFileNameBytes);
    ASSERT_GE(safe.size(), tail.size());
    EXPECT_EQ(safe.substr(safe.size() - tail.size()), tail);
    const std::string kept = safe.substr(0, safe.size() - tail.size());
    EXPECT_EQ(kept.size() % 3, 0u) << "a character was split";
    EXPECT_EQ(kept, longName.substr(0, kept.size()));
    EXPECT_GT(kept.size(), backup::kMaxFileNameBytes - tail.size() - 3);

    // Cutting never removes the "_" put before a device name, so the prefix survives a 300-byte
    // tail of 'x'.
    const std::string device = "CON." + std::string(300, 'x');
    const std::string safeDevice = backup::SafeFileName(device, ".m4a");
    EXPECT_LE(safeDevice.size(), backup::kMaxFileNameBytes);
    EXPECT_EQ(safeDevice.substr(0, 5), "_CON.");
}

// Nicknames and titles reach the file-name rules from the engine's GB18030 text, which holds the
// bidirectional controls (not in GBK) as four-byte sequences.
TEST(SafeFileNameTest, NamesFromTheEnginesTextLoseTheirBidirectionalControls) {
    // The ASSERT pins what the four-byte sequence converts to. A failure below then lies in the
    // naming rules, not in the conversion.
    const Text title = codepage::GbkFromUtf8("歌") + Text("\x81\x36\xA7\x31") + Text("gpj.exe");
    ASSERT_EQ(codepage::Utf8FromGbk(title), "歌\u202Egpj.exe");
    backup::SongFileNames songs;
    // The control becomes "_", and "1.m4a" follows as the song's counter and extension.
    EXPECT_EQ(songs.Next(title), "歌_gpj.exe1.m4a");
    const std::string nickname = codepage::Utf8FromGbk(title);
    EXPECT_EQ(backup::UserFolderName(nickname, "u1"), "歌_gpj.exe (u1)");
    EXPECT_EQ(backup::PlaylistFileName(nickname, "u1"), "歌_gpj.exe.m3u8");

    // A nickname of nothing but such controls names nothing: the UID stands in.
    const std::string controls = codepage::Utf8FromGbk(Text("\x81\x36\xA7\x31\x81\x36\xAC\x32"));
    // When cleaning leaves nothing of the nickname, the UID alone names both the folder and the
    // playlist.
    EXPECT_EQ(backup::UserFolderName(controls, "u1"), "u1");
    EXPECT_EQ(backup::PlaylistFileName(controls, "u1"), "u1.m3u8");
}

// Each name must stay within the limit yet lose fewer than 3 bytes to the cut, which is less than
// one whole character. Its end must survive whole, and its start shows which part was kept. When
// the UID is 300 bytes long, the folder name starts with the UID even when the nickname "我" is
// given.
TEST(SafeFileNameTest, AUsersFolderAndPlaylistNamesFitKeepingTheirEnds) {
    std::string longNickname;
    for (int i = 0; i < 300; ++i) longNickname += "歌";
    const std::string longUid(300, 'u');
    struct Case {
        const char* label;
        std::string name;
        std::string end;     // kept whole
        std::string before;  // what the cut name starts with
    } cases[] = {
        {"folder of a long nickname", backup::UserFolderName(longNickname, "u1"), "歌 (u1)",
         "歌歌"},
        {"playlist of a long nickname", backup::PlaylistFileName(longNickname, "u1"), "歌.m3u8",
         "歌歌"},
        {"folder of a long UID", backup::UserFolderName("我", longUid), "uuu", "uuu"},
        {"folder of a long UID alone", backup::UserFolderName("", longUid), "uuu", "uuu"},
        {"playlist of a long UID", backup::PlaylistFileName("", longUid), "u.m3u8", "uuu"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_LE(c.name.size(), backup::kMaxFileNameBytes);
        EXPECT_GT(c.name.size(), backup::kMaxFileNameBytes - 3) << "cut more than a character";
        EXPECT_TRUE(c.name.ends_with(c.end)) << c.name;
        EXPECT_TRUE(c.name.starts_with(c.before)) << c.name;
    }
}

}  // namespace
