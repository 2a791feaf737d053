#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <stdlib.h>
#include <sys/stat.h>

#include <taglib/mp4coverart.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>

#include "backup/tags/OverlayStream.h"
#include "backup/tags/SongTags.h"
#include "tests/gdi/AddressSpaceLimit.h"
#include "tests/support/FileSizeLimit.h"

namespace fs = std::filesystem;

namespace {

std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string Fixture(const std::string& name) { return Read(fs::path(TAGS_FIXTURE_DIR) / name); }

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// A box walker of our own, to look at the files apart from TagLib.
struct Box {
    std::string type;
    std::size_t offset = 0;
    std::size_t header = 0;  // bytes before the payload
    std::size_t size = 0;    // the whole box
};

std::uint64_t BigEndian(const std::string& bytes, std::size_t at, int count) {
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// The boxes that fill [begin, end); a failure when they do not fill it exactly.
std::vector<Box> Boxes(const std::string& bytes, std::size_t begin, std::size_t end) {
    std::vector<Box> boxes;
    while (begin < end) {
        if (end - begin < 8) {
            ADD_FAILURE() << "stray bytes at " << begin;
            break;
        }
        Box box{.type = bytes.substr(begin + 4, 4), .offset = begin, .header = 8};
        box.size = BigEndian(bytes, begin, 4);
        if (box.size == 1) {
            box.size = BigEndian(bytes, begin + 8, 8);
            box.header = 16;
        } else if (box.size == 0) {
            box.size = end - begin;
        }
        if (box.size < box.header || box.size > end - begin) {
            ADD_FAILURE() << "box " << box.type << " at " << begin << " does not fit";
            break;
        }
        boxes.push_back(box);
        begin += box.size;
    }
    return boxes;
}

std::vector<Box> Children(const std::string& bytes, const Box& box) {
    const std::size_t skip = box.type == "meta" ? 4 : 0;  // meta's version and flags
    return Boxes(bytes, box.offset + box.header + skip, box.offset + box.size);
}

// Every box reached through `path` from the top level.
std::vector<Box> Find(const std::string& bytes, const std::vector<std::string>& path) {
    std::vector<Box> level = Boxes(bytes, 0, bytes.size());
    for (std::size_t depth = 0;; ++depth) {
        std::vector<Box> matching;
        for (const Box& box : level) {
            if (box.type == path[depth]) matching.push_back(box);
        }
        if (depth + 1 == path.size()) return matching;
        level.clear();
        for (const Box& box : matching) {
            for (const Box& child : Children(bytes, box)) level.push_back(child);
        }
    }
}

// The audio: the payload of the (one) media data box.
std::string MediaData(const std::string& bytes) {
    const std::vector<Box> media = Find(bytes, {"mdat"});
    if (media.size() != 1) {
        ADD_FAILURE() << media.size() << " media data boxes";
        return {};
    }
    return bytes.substr(media[0].offset + media[0].header, media[0].size - media[0].header);
}

// Where the chunk table puts each chunk, counted from the start of the media data: the same
// before and after tagging when TagLib moved the offsets along with the audio.
std::vector<std::int64_t> ChunksInMediaData(const std::string& bytes) {
    const std::vector<Box> media = Find(bytes, {"mdat"});
    if (media.size() != 1) return {};
    const auto mediaStart = static_cast<std::int64_t>(media[0].offset + media[0].header);
    std::vector<std::int64_t> chunks;
    for (const Box& table : Find(bytes, {"moov", "trak", "mdia", "minf", "stbl", "stco"})) {
        const std::size_t at = table.offset + table.header;
        const std::uint64_t count = BigEndian(bytes, at + 4, 4);
        for (std::uint64_t i = 0; i < count; ++i) {
            chunks.push_back(static_cast<std::int64_t>(BigEndian(bytes, at + 8 + 4 * i, 4)) -
                             mediaStart);
        }
    }
    return chunks;
}

// What TagLib reads back from a file.
struct ReadBack {
    bool valid = false;
    std::map<std::string, std::vector<std::string>> texts;  // key (Latin-1) -> UTF-8 values
    std::vector<std::pair<TagLib::MP4::CoverArt::Format, std::string>> covers;
};

ReadBack ReadTags(const fs::path& path) {
    ReadBack result;
    TagLib::MP4::File file(path.c_str());
    result.valid = file.isValid();
    if (!result.valid) return result;
    for (const auto& [key, item] : file.tag()->itemMap()) {
        if (key == "covr") {
            for (const TagLib::MP4::CoverArt& cover : item.toCoverArtList()) {
                const TagLib::ByteVector data = cover.data();
                result.covers.emplace_back(cover.format(), std::string(data.data(), data.size()));
            }
        } else {
            std::vector<std::string>& values = result.texts[key.to8Bit(false)];
            for (const TagLib::String& value : item.toStringList()) {
                values.push_back(value.to8Bit(true));
            }
        }
    }
    return result;
}

using Texts = std::vector<std::string>;

constexpr fs::perms kOrdinaryFile =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;

class SongTagsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tags-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        song_ = root_ / ".partial-song";
    }
    void TearDown() override { fs::remove_all(root_); }

    // The names in the test folder: a tagging leaves no file of its own behind.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(root_)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    // Tags `before` as the song and puts a rewritten copy in its place, as the download does;
    // checks that the audio and the chunk offsets came through and that the items sit once each
    // in the one item list, and returns the tagged bytes. `rewritten`, when given, tells whether
    // the song was rewritten beside rather than tagged in place.
    std::string TagAndCheck(const std::string& before, const tags::SongTags& tags,
                            bool* rewritten = nullptr) {
        WriteFile(song_, before);
        const tags::TagResult result = tags::WriteSongTags(song_, tags);
        EXPECT_TRUE(result.tagged) << result.reason;
        EXPECT_EQ(result.reason, "");
        if (rewritten) *rewritten = !result.rewritten.empty();
        if (!result.rewritten.empty()) {
            // A fresh hidden file beside the song, which is left as it was.
            EXPECT_EQ(result.rewritten.parent_path(), root_);
            EXPECT_EQ(result.rewritten.filename().string()[0], '.');
            EXPECT_EQ(fs::status(result.rewritten).permissions(), kOrdinaryFile);
            EXPECT_EQ(Names().size(), 2u);
            EXPECT_TRUE(Read(song_) == before);
            fs::rename(result.rewritten, song_);
        }
        EXPECT_EQ(Names(), Texts{".partial-song"});
        const std::string after = Read(song_);
        EXPECT_EQ(MediaData(after), MediaData(before));
        EXPECT_EQ(ChunksInMediaData(after), ChunksInMediaData(before));
        EXPECT_FALSE(ChunksInMediaData(after).empty());
        const std::vector<Box> lists = Find(after, {"moov", "udta", "meta", "ilst"});
        EXPECT_EQ(lists.size(), 1u);
        if (lists.size() == 1) {
            std::map<std::string, int> seen;
            for (const Box& item : Children(after, lists[0])) {
                EXPECT_EQ(++seen[item.type], 1) << "item " << item.type << " twice";
            }
        }
        return after;
    }

    fs::path root_;
    fs::path song_;
};

tags::SongTags FullTags() {
    return {.title = "七里香（Live版）",
            .artist = "歌手小王",
            .comment = "https://karaoke.example.invalid/play?s=Xy7Kp2Qw9Lm3Nb0",
            .unixTime = 1690000000,
            .cover = Bytes(Fixture("avatar.jpg"))};
}

class EveryLayout : public SongTagsTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(EveryLayout, WritesEveryItemAndKeepsTheAudio) {
    const std::string before = Fixture(GetParam());
    ASSERT_FALSE(before.empty());
    TagAndCheck(before, FullTags());

    const ReadBack read = ReadTags(song_);
    ASSERT_TRUE(read.valid);
    EXPECT_EQ(read.texts.at("\251nam"), Texts{"七里香（Live版）"});
    EXPECT_EQ(read.texts.at("\251ART"), Texts{"歌手小王"});
    EXPECT_EQ(read.texts.at("aART"), Texts{"歌手小王"});
    EXPECT_EQ(read.texts.at("\251cmt"),
              Texts{"https://karaoke.example.invalid/play?s=Xy7Kp2Qw9Lm3Nb0"});
    EXPECT_EQ(read.texts.at("\251day"), Texts{"2023-07-22"});
    ASSERT_EQ(read.covers.size(), 1u);
    EXPECT_EQ(read.covers[0].first, TagLib::MP4::CoverArt::JPEG);
    EXPECT_EQ(read.covers[0].second, Fixture("avatar.jpg"));

    // TagLib still finds the audio track where it was.
    TagLib::MP4::File file(song_.c_str());
    ASSERT_NE(file.audioProperties(), nullptr);
    EXPECT_EQ(file.audioProperties()->lengthInMilliseconds(), 1046);  // with the encoder delay
    EXPECT_EQ(file.audioProperties()->sampleRate(), 22050);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, EveryLayout,
                         ::testing::Values("plain.m4a", "faststart.m4a", "quicktime.m4a",
                                           "tagged.m4a"),
                         [](const auto& info) {
                             const std::string name = info.param;
                             return name.substr(0, name.find('.'));
                         });

TEST_F(SongTagsTest, ReplacesTheItemsASongCarriesAndKeepsTheOthers) {
    const ReadBack old = [&] {
        WriteFile(song_, Fixture("tagged.m4a"));
        return ReadTags(song_);
    }();
    ASSERT_EQ(old.texts.at("\251nam"), Texts{"Old title"});
    ASSERT_EQ(old.covers.size(), 1u);

    // Ours first, then ours again over ours: each item stays single, the last values win.
    std::string tagged = TagAndCheck(Fixture("tagged.m4a"), FullTags());
    tags::SongTags again = FullTags();
    again.title = "Second title";
    again.cover = Bytes(Fixture("avatar.png"));
    TagAndCheck(tagged, again);

    const ReadBack read = ReadTags(song_);
    EXPECT_EQ(read.texts.at("\251nam"), Texts{"Second title"});
    EXPECT_EQ(read.texts.at("aART"), Texts{"歌手小王"});
    EXPECT_EQ(read.texts.at("\251alb"), Texts{"Kept album"});
    ASSERT_EQ(read.covers.size(), 1u);
    EXPECT_EQ(read.covers[0].first, TagLib::MP4::CoverArt::PNG);
    EXPECT_EQ(read.covers[0].second, Fixture("avatar.png"));
}

TEST_F(SongTagsTest, AMediaBoxWithA64BitSizeIsTagged) {
    // plain.m4a has an 8-byte free box right before its media data box: both headers together
    // make room for a 16-byte header, and the audio stays where it was.
    std::string song = Fixture("plain.m4a");
    ASSERT_EQ(song.substr(28, 16), std::string("\0\0\0\x08"
                                               "free\0\0\x0d\x00mdat",
                                               16));
    song.replace(28, 16, std::string("\0\0\0\x01mdat\0\0\0\0\0\0\x0d\x08", 16));
    TagAndCheck(song, FullTags());
    EXPECT_EQ(ReadTags(song_).texts["\251nam"], Texts{"七里香（Live版）"});
}

TEST_F(SongTagsTest, EmptyFieldsRemoveTheirItems) {
    TagAndCheck(Fixture("tagged.m4a"), tags::SongTags{});
    const ReadBack read = ReadTags(song_);
    ASSERT_TRUE(read.valid);
    EXPECT_EQ(read.texts, (std::map<std::string, Texts>{{"\251alb", {"Kept album"}}}));
    EXPECT_TRUE(read.covers.empty());
}

TEST_F(SongTagsTest, TextsKeepEveryCharacter) {
    std::string longText;
    for (int i = 0; i < 10000; ++i) longText += i % 2 ? "歌" : "a";
    const struct {
        const char* name;
        std::string given;
        std::string read;
    } cases[] = {
        {"emoji, Hangul and characters GBK lacks", "🎤 노래 𠀀𪚥 ♫", "🎤 노래 𠀀𪚥 ♫"},
        {"control characters; NUL, which ends a text for readers, becomes U+FFFD",
         std::string("a\tb\nc\r\x01\x1f\x7f\0z", 11), "a\tb\nc\r\x01\x1f\x7f\uFFFDz"},
        {"10,000 characters", longText, longText},
        {"ill-formed UTF-8 bytes become U+FFFD",
         "ok \xFF \xC0\x80 \xED\xA0\x80 \xF4\x90\x80\x80 \xE6\xAD end",
         "ok \uFFFD \uFFFD\uFFFD \uFFFD\uFFFD\uFFFD \uFFFD\uFFFD\uFFFD\uFFFD \uFFFD\uFFFD end"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TagAndCheck(Fixture("plain.m4a"), {.title = c.given, .artist = c.given});
        ReadBack read = ReadTags(song_);
        ASSERT_TRUE(read.valid);
        EXPECT_EQ(read.texts["\251nam"], Texts{c.read});
        EXPECT_EQ(read.texts["\251ART"], Texts{c.read});
        EXPECT_EQ(read.texts["aART"], Texts{c.read});
    }
}

TEST_F(SongTagsTest, CoverIsTypedByItsFirstBytes) {
    std::string bigJpeg = "\xFF\xD8\xFF\xE0";
    std::mt19937 random(7);
    while (bigJpeg.size() < 20 * 1024 * 1024) bigJpeg += static_cast<char>(random());
    using Format = TagLib::MP4::CoverArt::Format;
    const struct {
        const char* name;
        std::string cover;
        std::optional<Format> format;
    } cases[] = {
        {"JPEG", Fixture("avatar.jpg"), TagLib::MP4::CoverArt::JPEG},
        {"PNG", Fixture("avatar.png"), TagLib::MP4::CoverArt::PNG},
        {"20 MB JPEG", bigJpeg, TagLib::MP4::CoverArt::JPEG},
        {"GIF", Fixture("avatar.gif"), std::nullopt},
        {"an error page", "<html><body>404 Not Found</body></html>", std::nullopt},
        {"JPEG magic cut short", "\xFF\xD8", std::nullopt},
        {"PNG magic cut short", "\x89PNG\r\n\x1A", std::nullopt},
        {"nothing", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The song had a PNG cover: the new one replaces it, or none is left.
        TagAndCheck(Fixture("tagged.m4a"), {.title = "t", .cover = Bytes(c.cover)});
        const ReadBack read = ReadTags(song_);
        ASSERT_TRUE(read.valid);
        if (c.format) {
            ASSERT_EQ(read.covers.size(), 1u);
            EXPECT_EQ(read.covers[0].first, *c.format);
            EXPECT_TRUE(read.covers[0].second == c.cover);
        } else {
            EXPECT_TRUE(read.covers.empty());
        }
    }
}

TEST_F(SongTagsTest, DateIsWrittenOnlyWhenGiven) {
    TagAndCheck(Fixture("tagged.m4a"), {.title = "t", .unixTime = -1});
    EXPECT_EQ(ReadTags(song_).texts["\251day"], Texts{"1969-12-31"});
    TagAndCheck(Fixture("tagged.m4a"), {.title = "t", .unixTime = std::nullopt});
    EXPECT_EQ(ReadTags(song_).texts.count("\251day"), 0u);
}

// A box with a 32-bit size.
std::string MakeBox(const std::string& type, const std::string& payload) {
    const std::size_t size = 8 + payload.size();
    std::string box;
    for (int shift = 24; shift >= 0; shift -= 8) box += static_cast<char>(size >> shift);
    return box + type + payload;
}

// Cuts `bytes` at `length` and appends `tail`.
std::string Spliced(const std::string& bytes, std::size_t length, const std::string& tail) {
    return bytes.substr(0, length) + tail;
}

TEST_F(SongTagsTest, FilesThatCannotBeTaggedAreLeftAsTheyWere) {
    const std::string plain = Fixture("plain.m4a");          // movie box last
    const std::string faststart = Fixture("faststart.m4a");  // movie box first
    std::string garbage;
    std::mt19937 random(11);
    for (int i = 0; i < 5000; ++i) garbage += static_cast<char>(random());
    // In faststart.m4a: the movie header at 36, the meta box at 793, the chunk offsets at 711.
    std::string tinyBox = faststart;
    tinyBox[39] = 4;  // smaller than a box header
    std::string overflowing = faststart;
    overflowing[795] = 1;  // the meta box now claims 309 bytes of the user data box's 61
    std::string overclaiming = faststart;
    overclaiming[723] = 1;  // 16,777,217 chunks in a table with room for one
    std::string nested;
    for (int level = 0; level < 20; ++level) nested = MakeBox("udta", nested);
    const std::string deep = plain.substr(0, 28) + MakeBox("moov", nested) + MakeBox("mdat", "x");
    const std::string movie = plain.substr(3364);  // the movie box of plain.m4a
    const char* kNotMp4 = "not an MP4 file";
    const char* kDamaged = "the MP4 file is damaged or cut short";
    const struct {
        const char* name;
        std::string body;
        const char* reason;
    } cases[] = {
        {"empty", "", kNotMp4},
        {"an error page", "<html><body>403 Forbidden</body></html>", kNotMp4},
        {"garbage", garbage, kNotMp4},
        {"a lone box size", std::string("\0\0\0\x1c", 4), kNotMp4},
        {"a file type box claiming more than the file", plain.substr(0, 20), kNotMp4},
        {"MP4 first, garbage after", Spliced(plain, 100, garbage), kDamaged},
        {"MP4 media data first, garbage after", Spliced(plain, 1000, garbage), kDamaged},
        {"movie box first, garbage after", Spliced(faststart, 900, garbage), kDamaged},
        {"cut in the media data", Spliced(faststart, faststart.size() - 1000, ""), kDamaged},
        {"cut in the movie box", Spliced(plain, plain.size() - 100, ""), kDamaged},
        {"cut by one byte", Spliced(plain, plain.size() - 1, ""), kDamaged},
        {"a few stray bytes after", plain + "\n\n\n", kDamaged},
        {"a whole second file after", plain + plain, kDamaged},
        {"no movie box", Spliced(plain, 3364, ""), kDamaged},
        {"two movie boxes", plain + movie, kDamaged},
        {"a box smaller than its header", tinyBox, kDamaged},
        {"a box larger than the box it is in", overflowing, kDamaged},
        {"a chunk table claiming more than it holds", overclaiming, kDamaged},
        {"boxes nested 20 deep", deep, kDamaged},
        {"fragmented", Fixture("fragmented.m4a"), "fragmented MP4 files cannot be tagged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(song_, c.body);
        const tags::TagResult result = tags::WriteSongTags(song_, FullTags());
        EXPECT_FALSE(result.tagged);
        EXPECT_EQ(result.reason, c.reason);
        EXPECT_TRUE(Read(song_) == c.body);
        EXPECT_EQ(Names(), Texts{".partial-song"});
    }
}

// Damaged movie boxes, made by changing a few bytes of each fixture outside its media data
// box: whatever TagLib makes of them, a song is either left as it was or tagged with
// its boxes whole and its audio untouched.
TEST_F(SongTagsTest, DamagedMovieBoxesNeverCostTheAudio) {
    std::mt19937 random(5);
    int tagged = 0, refused = 0;
    for (const char* fixture : {"plain.m4a", "faststart.m4a", "quicktime.m4a", "tagged.m4a"}) {
        const std::string original = Fixture(fixture);
        const std::vector<Box> media = Find(original, {"mdat"});
        ASSERT_EQ(media.size(), 1u);
        const std::string audio = MediaData(original);
        for (int round = 0; round < 200; ++round) {
            std::string damaged = original;
            for (int change = 1 + static_cast<int>(random() % 4); change > 0; --change) {
                std::size_t at = random() % (original.size() - media[0].size);
                if (at >= media[0].offset) at += media[0].size;
                damaged[at] = static_cast<char>(random() % 4 == 0 ? random() : damaged[at] ^ 1);
            }
            SCOPED_TRACE(std::string(fixture) + " round " + std::to_string(round));
            WriteFile(song_, damaged);
            const tags::TagResult result = tags::WriteSongTags(song_, FullTags());
            const std::string after = Read(song_);
            if (result.tagged) {
                ++tagged;
                const std::vector<Box> mediaAfter = Find(after, {"mdat"});
                ASSERT_EQ(mediaAfter.size(), 1u);
                ASSERT_TRUE(MediaData(after) == audio);
            } else {
                ++refused;
                ASSERT_TRUE(after == damaged);
            }
            ASSERT_EQ(Names(), Texts{".partial-song"});
        }
    }
    // Both ends are reached: most damage is in places TagLib does not mind.
    EXPECT_GT(tagged, 0);
    EXPECT_GT(refused, 0);
}

TEST_F(SongTagsTest, PathsThatAreNotASongFileAreRefused) {
    const std::string song = Fixture("plain.m4a");
    WriteFile(root_ / "real.m4a", song);
    fs::create_symlink(root_ / "real.m4a", root_ / "link.m4a");
    fs::create_directory(root_ / "folder.m4a");
    const struct {
        const char* name;
        fs::path path;
        const char* reason;
    } cases[] = {
        {"missing", root_ / "missing.m4a", "cannot open the file: No such file or directory"},
        {"a symbolic link", root_ / "link.m4a",
         "cannot open the file: Too many levels of symbolic links"},
        {"a folder", root_ / "folder.m4a", "not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const tags::TagResult result = tags::WriteSongTags(c.path, FullTags());
        EXPECT_FALSE(result.tagged);
        EXPECT_EQ(result.reason, c.reason);
    }
    EXPECT_TRUE(fs::is_symlink(root_ / "link.m4a"));
    EXPECT_TRUE(Read(root_ / "real.m4a") == song);
}

using testsupport::FileSizeLimit;

// `song` with `extra` bytes of noise added at the end of its media box: the chunk offsets stay
// right, and the file grows past what is rewritten in place when its media box must move.
std::string WithLongerMedia(std::string song, std::size_t extra) {
    const std::vector<Box> media = Find(song, {"mdat"});
    if (media.size() != 1 || media[0].header != 8) {
        ADD_FAILURE() << "no plain media box";
        return song;
    }
    std::string noise(extra, '\0');
    std::mt19937 random(7);
    for (char& c : noise) c = static_cast<char>(random());
    const std::size_t end = media[0].offset + media[0].size;
    song.insert(end, noise);
    const std::uint64_t size = media[0].size + extra;
    for (int i = 0; i < 4; ++i) song[media[0].offset + i] = static_cast<char>(size >> (24 - 8 * i));
    return song;
}

ino_t Inode(const fs::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// Only a file's ending is rewritten in place; a song whose media box moves is copied. Either
// way it comes out whole, and a failed write leaves it as it was.
struct WhereWritten {
    const char* name;
    std::string song;
    bool inPlace;
};

std::vector<WhereWritten> WhereWrittenCases() {
    constexpr std::size_t kMiB = 1 << 20;
    return {
        {"movie box last", WithLongerMedia(Fixture("plain.m4a"), 3 * kMiB), true},
        {"movie box first, media moved", WithLongerMedia(Fixture("faststart.m4a"), 3 * kMiB),
         false},
        {"a small song, all of it rewritten", Fixture("faststart.m4a"), true},
    };
}

TEST_F(SongTagsTest, OnlyAnEndingIsRewrittenInPlaceAndAMovedMediaBoxIsCopied) {
    for (const WhereWritten& c : WhereWrittenCases()) {
        SCOPED_TRACE(c.name);
        WriteFile(song_, c.song);
        const ino_t before = Inode(song_);
        // A reader that opened the song before sees the tags only when they went in place.
        std::ifstream reader(song_, std::ios::binary);
        bool rewritten = false;
        TagAndCheck(c.song, FullTags(), &rewritten);
        EXPECT_EQ(rewritten, !c.inPlace);
        EXPECT_EQ(Inode(song_) == before, c.inPlace);
        const std::string seen(std::istreambuf_iterator<char>(reader), {});
        EXPECT_EQ(seen == c.song, !c.inPlace);
        EXPECT_EQ(ReadTags(song_).texts.at("\251nam"), Texts{"七里香（Live版）"});
    }
}

TEST_F(SongTagsTest, ASongWhoseTagsCannotBeWrittenIsLeftAsItWas) {
    for (const WhereWritten& c : WhereWrittenCases()) {
        SCOPED_TRACE(c.name);
        WriteFile(song_, c.song);
        tags::TagResult result;
        {
            // Room for the song as it is, not for the song and its cover: in place, the write
            // breaks off past the limit and the old ending goes back.
            FileSizeLimit limit(c.song.size() + 100);
            result = tags::WriteSongTags(song_, FullTags());
        }
        EXPECT_FALSE(result.tagged);
        EXPECT_FALSE(result.damaged);
        EXPECT_EQ(result.reason, "cannot write the tagged file");
        EXPECT_TRUE(Read(song_) == c.song);
        EXPECT_EQ(Names(), Texts{".partial-song"});
    }
}

// A limit inside the song itself: in place, the new ending breaks off at once and so does putting
// the old one back, so the song can no longer be vouched for and is reported damaged (the
// download then drops it rather than keep it as the song); a copy breaks off beside the song,
// which stays as it was.
TEST_F(SongTagsTest, AnEndingThatCannotBePutBackReportsTheSongDamaged) {
    for (const WhereWritten& c : WhereWrittenCases()) {
        SCOPED_TRACE(c.name);
        WriteFile(song_, c.song);
        tags::TagResult result;
        {
            FileSizeLimit limit(c.song.size() - 8);  // inside the movie box
            result = tags::WriteSongTags(song_, FullTags());
        }
        EXPECT_FALSE(result.tagged);
        EXPECT_EQ(result.damaged, c.inPlace);
        EXPECT_EQ(result.reason, "cannot write the tagged file");
        EXPECT_TRUE(result.rewritten.empty());
        if (!result.damaged) {
            EXPECT_TRUE(Read(song_) == c.song);
        }
        EXPECT_EQ(Names(), Texts{".partial-song"});
    }
}

// A movie box whose first child is a chunk table: TagLib inserts the new user data box right
// where the table is, does not move the table along, and renumbers as many entries as the
// inserted bytes claim (about 1.8 billion). The overlay ends that within its budget.
TEST_F(SongTagsTest, AFileThatSendsTagLibAstrayIsLeftUntaggedWithTheReason) {
    const std::string song =
        Read(fs::path(TAGS_FUZZ_CORPUS_DIR) / "chunk-table-first-in-movie-box.m4a");
    ASSERT_EQ(song.size(), 1109u);
    WriteFile(song_, song);
    // Without the budget the overlay grows by gigabytes and takes minutes: tagged first in a
    // child (forked, writing the test's own file) whose address space leaves it 256 MiB, such a
    // fault fails at once.
    if (addressspace::CanBeLimited()) {
        ASSERT_EXIT(
            {
                if (!addressspace::Limit(std::size_t{256} << 20)) std::_Exit(2);
                const tags::TagResult bounded = tags::WriteSongTags(song_, FullTags());
                std::_Exit(bounded.reason == "TagLib would write far more than the tags" ? 0 : 1);
            },
            testing::ExitedWithCode(0), "");
        WriteFile(song_, song);
    }
    // Else (under AddressSanitizer, which reserves terabytes of address space) no limit can be
    // set: the tagging runs unbounded.
    const tags::TagResult result = tags::WriteSongTags(song_, FullTags());
    EXPECT_FALSE(result.tagged);
    EXPECT_FALSE(result.damaged);
    EXPECT_EQ(result.reason, "TagLib would write far more than the tags");
    EXPECT_TRUE(result.rewritten.empty());
    EXPECT_TRUE(Read(song_) == song);
    EXPECT_EQ(Names(), Texts{".partial-song"});
}

TEST_F(SongTagsTest, AStopLeavesTheSongUntagged) {
    std::stop_source stop;
    stop.request_stop();
    for (const WhereWritten& c : WhereWrittenCases()) {
        SCOPED_TRACE(c.name);
        WriteFile(song_, c.song);
        const tags::TagResult result = tags::WriteSongTags(song_, FullTags(), stop.get_token());
        EXPECT_FALSE(result.tagged);
        EXPECT_EQ(result.reason, tags::kStoppedReason);
        EXPECT_TRUE(result.rewritten.empty());
        EXPECT_TRUE(Read(song_) == c.song);
        EXPECT_EQ(Names(), Texts{".partial-song"});
    }
}

// A stop while TagLib works through a movie box of 20,000 tracks, each with its chunk table (most
// of a second's work): tagging ends there, the song as it was.
TEST_F(SongTagsTest, AStopWhileTaggingEndsIt) {
    constexpr std::size_t kTracks = 20000;
    constexpr std::size_t kTrackSize = 5 * 8 + 12;  // five box headers, one chunk offset
    const std::string fileType = Fixture("plain.m4a").substr(0, 28);
    const std::size_t audioAt = fileType.size() + 8 + kTracks * kTrackSize + 8;
    std::string table("\0\0\0\0\0\0\0\x01", 8);
    for (int shift = 24; shift >= 0; shift -= 8) table += static_cast<char>(audioAt >> shift);
    const std::string track =
        MakeBox("trak", MakeBox("mdia", MakeBox("minf", MakeBox("stbl", MakeBox("stco", table)))));
    ASSERT_EQ(track.size(), kTrackSize);
    std::string tracks;
    for (std::size_t i = 0; i < kTracks; ++i) tracks += track;
    const std::string song =
        fileType + MakeBox("moov", tracks) + MakeBox("mdat", std::string(1000, 'a'));
    WriteFile(song_, song);

    std::stop_source stop;
    const std::jthread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stop.request_stop();
    });
    const tags::TagResult result = tags::WriteSongTags(song_, FullTags(), stop.get_token());
    EXPECT_FALSE(result.tagged);
    EXPECT_EQ(result.reason, tags::kStoppedReason);
    EXPECT_TRUE(result.rewritten.empty());
    EXPECT_TRUE(Read(song_) == song);
    EXPECT_EQ(Names(), Texts{".partial-song"});
}

TEST_F(SongTagsTest, TheTaggedSongKeepsItsNameAndBecomesAnOrdinaryFile) {
    WriteFile(song_, Fixture("plain.m4a"));
    fs::permissions(song_, fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(tags::WriteSongTags(song_, FullTags()).tagged);
    EXPECT_EQ(Names(), Texts{".partial-song"});
    EXPECT_EQ(fs::status(song_).permissions(), kOrdinaryFile);
}

}  // namespace
