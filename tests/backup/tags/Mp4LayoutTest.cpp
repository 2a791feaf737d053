/*
 * Checks that tags::MediaKept accepts an MP4 edit only when the media box's bytes survive it
 * unchanged. Each case opens a fresh OverlayStream over plain.m4a and runs InspectMp4 before and
 * after one edit. MediaKept then compares the two layouts against the stream, which must still
 * hold the media bytes at their new place. Edits may move the media box whole or change the movie
 * box, but may not rewrite even one audio byte or the media box's own header. This holds even when
 * the byte written back equals the one already there.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "backup/tags/Mp4Layout.h"
#include "backup/tags/OverlayStream.h"

namespace {

// Copies the string's bytes, embedded zeros included, because the length is passed explicitly
// rather than taken from a terminator.
TagLib::ByteVector Vector(const std::string& text) {
    return TagLib::ByteVector(text.data(), static_cast<unsigned int>(text.size()));
}

// The audio check that stands between TagLib's edit and the disk, given edits TagLib itself is
// not seen to make: in plain.m4a the free box is at 28, the media box at 36 (3,328 bytes) and
// the movie box at 3,364.
TEST(MediaKeptTest, OnlyTheFilesOwnMediaBytesPass) {
    const std::filesystem::path fixture = std::filesystem::path(TAGS_FIXTURE_DIR) / "plain.m4a";
    // One read-only descriptor serves every case, because each OverlayStream keeps its edits in
    // memory and never writes the file.
    const int descriptor = ::open(fixture.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(descriptor, 0);
    const auto size = static_cast<std::uint64_t>(std::filesystem::file_size(fixture));
    // Grows the free box by 8 bytes, so that the media box moves along, whole.
    const auto moveMedia = [](tags::OverlayStream& stream) {
        // Rewrites the free box's four-byte size field at 28 in place, then inserts eight zero
        // bytes at 36. The media box therefore starts at 44 and ends at 3,372, with its content
        // untouched.
        stream.insert(Vector(std::string("\0\0\0\x10", 4)), 28, 4);
        stream.insert(Vector(std::string(8, '\0')), 36, 0);
    };
    const auto overwrite = [](tags::OverlayStream& stream, long at, const std::string& bytes) {
        stream.seek(at);
        stream.writeBlock(Vector(bytes));
    };
    const struct {
        const char* name;
        std::function<void(tags::OverlayStream&)> edit;
        bool kept;
    } cases[] = {
        {"nothing edited", [](tags::OverlayStream&) {}, true},
        {"the movie box edited", [&](auto& stream) { overwrite(stream, 3400, "\x7f"); }, true},
        {"the media box moved along", moveMedia, true},
        {"a byte of the audio rewritten, the length the same",
         [&](auto& stream) { overwrite(stream, 1000, "\x7f"); }, false},
        {"the audio's first bytes rewritten with what they hold",
         [&](auto& stream) {
             // The media box's eight-byte header ends at 44, so these are its first content bytes.
             // Writing them back unchanged still counts as an edit.
             stream.seek(44);
             const TagLib::ByteVector same = stream.readBlock(4);
             stream.seek(44);
             stream.writeBlock(same);
         },
         false},
        {"moved, and a byte of the audio rewritten",
         [&](auto& stream) {
             moveMedia(stream);
             // After the move the media box spans 44 to 3,372, so 3,000 is still inside it.
             overwrite(stream, 3000, "\x7f");
         },
         false},
        {"the media box's header rewritten",
         [&](auto& stream) { overwrite(stream, 36, std::string(1, '\0')); }, false},
        {"the media box made a free box", [&](auto& stream) { overwrite(stream, 40, "free"); },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new stream per case, so each edit starts from the unchanged file.
        tags::OverlayStream stream(descriptor, size, fixture.string());
        // MediaKept needs a layout that InspectMp4 could read without trouble and that has exactly
        // one media box, so anything else stops the case.
        const tags::Mp4Layout before = tags::InspectMp4(stream);
        ASSERT_EQ(before.problem, "");
        ASSERT_EQ(before.media.size(), 1u);
        c.edit(stream);
        const tags::Mp4Layout after = tags::InspectMp4(stream);
        ASSERT_EQ(after.problem, "");
        // The stream is passed as well as both layouts, so MediaKept can check the bytes
        // themselves and not only box offsets.
        EXPECT_EQ(tags::MediaKept(before, after, stream), c.kept);
    }
    ::close(descriptor);
}

}  // namespace
