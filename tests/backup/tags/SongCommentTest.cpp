// The reader of a song's comment item, on files TagLib tagged and on bytes built to mislead it.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <stdlib.h>
#include <sys/stat.h>

#include "backup/tags/SongComment.h"
#include "backup/tags/SongTags.h"

namespace fs = std::filesystem;

namespace {

const std::string kPage = "https://k.test/play?s=Ab9_x";

// The default truncating open means each call replaces the whole file, so the one path reused
// across cases never keeps bytes from an earlier case.
void WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Writes the low `count` bytes of `value`, most significant first; `>>` binds tighter than `&`, so
// BigEndian(0x1234, 4) gives 00 00 12 34.
std::string BigEndian(std::uint64_t value, int count) {
    std::string bytes;
    for (int i = count - 1; i >= 0; --i) bytes += static_cast<char>(value >> (8 * i) & 0xff);
    return bytes;
}

// A box of `type` around `payload`, its size as a box writes it.
std::string Box(const std::string& type, const std::string& payload) {
    // The size counts the 8-byte header too, so Box("free", "") is 00 00 00 08 then "free"; only 4
    // size bytes are written, so payloads must stay well under 4 GiB.
    return BigEndian(8 + payload.size(), 4) + type + payload;
}

std::string Data(const std::string& text, std::uint32_t kind = 1) {
    // The 8 bytes before the text are the kind (1 by default, 13 in the non-text case) and four
    // zero bytes; Data("ab") is a box of 8 + 8 + 2 = 18 bytes.
    return Box("data", BigEndian(kind, 4) + std::string(4, '\0') + text);
}

// The path to a comment as iTunes nests it, around `item` (the ilst's children).
std::string Song(const std::string& item, const std::string& beforeMoov = "") {
    // The four zero bytes are meta's version and flags, which the QuickTime case below leaves out.
    const std::string meta = Box("meta", std::string(4, '\0') + Box("ilst", item));
    return Box("ftyp", "M4A ") + beforeMoov + Box("moov", Box("udta", meta)) + Box("mdat", "audio");
}

class SongCommentTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "comment-test-XXXXXX").string();
        // mkdtemp rewrites the trailing XXXXXX in place, so `pattern` holds the new folder's name
        // once it succeeds.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { fs::remove_all(folder_); }

    fs::path folder_;
};

TEST_F(SongCommentTest, ReadsTheCommentTheTaggingWrote) {
    for (const char* fixture : {"plain.m4a", "faststart.m4a", "quicktime.m4a", "tagged.m4a"}) {
        SCOPED_TRACE(fixture);
        const fs::path song = folder_ / fixture;
        // Tagging works on a copy so that the fixtures, read directly below, keep their original
        // items.
        fs::copy_file(fs::path(TAGS_FIXTURE_DIR) / fixture, song);
        ASSERT_TRUE(tags::WriteSongTags(song, {.title = "t", .comment = kPage}).tagged);
        EXPECT_EQ(tags::ReadSongComment(song), kPage);
    }
    // ffmpeg's own comment item, the same box as ours.
    EXPECT_EQ(tags::ReadSongComment(fs::path(TAGS_FIXTURE_DIR) / "tagged.m4a"), "old comment");
    // plain.m4a has no comment item, so an absent comment must come back as nullopt rather than an
    // empty string.
    EXPECT_EQ(tags::ReadSongComment(fs::path(TAGS_FIXTURE_DIR) / "plain.m4a"), std::nullopt);
}

TEST_F(SongCommentTest, BytesThatMisleadGiveNoComment) {
    const std::string comment = Box("\251cmt", Data(kPage));
    struct Case {
        const char* label;
        std::string bytes;
        std::optional<std::string> expected;
    } cases[] = {
        {"the comment as built", Song(comment), kPage},
        {"after other items", Song(Box("\251nam", Data("title")) + comment), kPage},
        {"a QuickTime meta without version and flags",
         Box("ftyp", "qt  ") +
             Box("moov", Box("udta", Box("meta", Box("hdlr", std::string(25, '\0')) +
                                                     Box("ilst", comment)))),
         kPage},
        {"a 64-bit box size",
         [&] {
             // A size field of 1 means an 8-byte size follows, and that size counts the whole
             // 16-byte header: 16 + udta.size().
             const std::string udta =
                 Box("udta", Box("meta", std::string(4, '\0') + Box("ilst", comment)));
             return Box("ftyp", "M4A ") + BigEndian(1, 4) + "moov" +
                    BigEndian(16 + udta.size(), 8) + udta;
         }(),
         kPage},
        {"a comment that is not UTF-8 text", Song(Box("\251cmt", Data(kPage, 13))), std::nullopt},
        {"the longest comment taken",
         Song(Box("\251cmt", Data(std::string(tags::kMaxSongCommentBytes, 'x')))),
         std::string(tags::kMaxSongCommentBytes, 'x')},
        {"a comment longer than that",
         Song(Box("\251cmt", Data(std::string(tags::kMaxSongCommentBytes + 1, 'x')))),
         std::nullopt},
        {"a box past its parent's end", Song(BigEndian(4000, 4) + "\251cmt" + Data(kPage)),
         std::nullopt},
        {"a box smaller than its header", Song(BigEndian(3, 4) + "\251cmt" + Data(kPage)),
         std::nullopt},
        {"a 64-bit size of an exabyte",
         Box("ftyp", "M4A ") + BigEndian(1, 4) + "mdat" + BigEndian(std::uint64_t{1} << 60, 8) +
             Song(comment),
         std::nullopt},
        {"a data box cut before its text", Song(Box("\251cmt", Box("data", "\0\0"))),
         std::nullopt},
        {"many boxes before the movie box",
         Song(comment, [] {
             // 5000 empty 8-byte boxes push the movie box 40,000 bytes in; the expected nullopt
             // means the reader stops before reaching it.
             std::string many;
             for (int i = 0; i < 5000; ++i) many += Box("free", "");
             return many;
         }()),
         std::nullopt},
        {"no movie box", Box("ftyp", "M4A ") + Box("mdat", "audio"), std::nullopt},
        {"nothing", "", std::nullopt},
        {"a stray byte", "x", std::nullopt},
    };
    // Cases run in order on the same path, and each SCOPED_TRACE label names the failing case in
    // the output.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path song = folder_ / "song.m4a";
        WriteFile(song, c.bytes);
        EXPECT_EQ(tags::ReadSongComment(song), c.expected);
    }
}

TEST_F(SongCommentTest, WhatIsNotARegularFileIsNeitherFollowedNorWaitedOn) {
    const fs::path song = folder_ / "song.m4a";
    WriteFile(song, Song(Box("\251cmt", Data(kPage))));
    // Checked first so that the later nullopts come from what kind of path each one is, not from
    // its contents.
    ASSERT_EQ(tags::ReadSongComment(song), kPage);
    fs::create_symlink(song, folder_ / "link.m4a");
    // The link points at the readable song above, so the nullopt comes from the link itself.
    EXPECT_EQ(tags::ReadSongComment(folder_ / "link.m4a"), std::nullopt);
    ASSERT_EQ(::mkfifo((folder_ / "fifo.m4a").c_str(), 0644), 0);
    // Opening a FIFO for reading blocks until a writer appears, so this check would hang if the
    // reader opened it.
    EXPECT_EQ(tags::ReadSongComment(folder_ / "fifo.m4a"), std::nullopt);
    fs::create_directory(folder_ / "folder.m4a");
    EXPECT_EQ(tags::ReadSongComment(folder_ / "folder.m4a"), std::nullopt);
    EXPECT_EQ(tags::ReadSongComment(folder_ / "missing.m4a"), std::nullopt);
}

}  // namespace
