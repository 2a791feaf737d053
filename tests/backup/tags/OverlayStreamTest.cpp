/*
 * Tests tags::OverlayStream, a TagLib IOStream that keeps every write, insert, removal and
 * truncation in memory over a read-only file descriptor. Each test opens a fresh file in a private
 * temporary directory. Each edit is mirrored on a std::string, and ExpectContent compares the
 * whole stream to that string twice: once through readBlock and once through WriteTo into a
 * committed PartialFile. Further tests cover Unedited, UneditedPrefix and ReadTail, which report
 * where the file shows through. Others cover edits that would leave a hole, a file that shrinks
 * under the stream, the edit budget set by Limit, and a stop token. A seeded random run then
 * checks hundreds of mixed edits against the string.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <stop_token>
#include <string>
#include <vector>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "platform/files/PartialFile.h"
#include "backup/tags/OverlayStream.h"

namespace fs = std::filesystem;

namespace {

std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file in binary mode, so zero bytes and line endings come back as written.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TagLib::ByteVector Vector(const std::string& text) {
    return TagLib::ByteVector(text.data(), static_cast<unsigned int>(text.size()));
}

// Uses the vector's size rather than a terminator, so reads that contain zero bytes compare in
// full.
std::string String(const TagLib::ByteVector& vector) {
    return std::string(vector.data(), vector.size());
}

// The stream over a real file, checked against a plain string that takes the same edits.
class OverlayStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the XXXXXX in place, which is why the pattern is a mutable string and
        // its data() is passed.
        std::string pattern = (fs::temp_directory_path() / "overlay-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override {
        // Open may never have run, in which case descriptor_ is still -1 and nothing is closed.
        if (descriptor_ >= 0) ::close(descriptor_);
        fs::remove_all(root_);
    }

    // Writes bytes to root_/original, keeps them in original_ so ExpectContent can check the file
    // was never changed, and keeps the descriptor so TearDown closes it.
    tags::OverlayStream Open(const std::string& bytes) {
        original_ = bytes;
        std::ofstream(root_ / "original", std::ios::binary) << bytes;
        descriptor_ = ::open((root_ / "original").c_str(), O_RDONLY | O_CLOEXEC);
        return tags::OverlayStream(descriptor_, bytes.size(), "original");
    }

    // The whole stream as readBlock and as WriteTo give it; the file itself is never changed.
    void ExpectContent(tags::OverlayStream& stream, const std::string& expected) {
        EXPECT_EQ(stream.length(), static_cast<long>(expected.size()));
        const long position = stream.tell();
        stream.seek(0);
        // Asks for ten bytes more than expected, so any data past the stream's length would show
        // up as a mismatch.
        EXPECT_TRUE(String(stream.readBlock(expected.size() + 10)) == expected);
        // Puts the position back, so the caller's next relative edit is unaffected.
        stream.seek(position);

        // WriteTo streams the edited content into a PartialFile, which becomes root_/written only
        // on Commit.
        auto out = files::PartialFile::Create(root_);
        ASSERT_TRUE(out);
        ASSERT_TRUE(stream.WriteTo(*out));
        ASSERT_TRUE(out->Commit(root_ / "written"));
        EXPECT_TRUE(Read(root_ / "written") == expected);
        EXPECT_TRUE(Read(root_ / "original") == original_);
        EXPECT_FALSE(stream.failed());
    }

    fs::path root_;
    int descriptor_ = -1;
    std::string original_;
};

TEST_F(OverlayStreamTest, EditsAsAFileStreamDoes) {
    tags::OverlayStream stream = Open("0123456789");
    stream.seek(2);
    EXPECT_EQ(String(stream.readBlock(3)), "234");
    EXPECT_EQ(stream.tell(), 5);
    stream.writeBlock(Vector("ab"));  // overwrite inside
    EXPECT_EQ(stream.tell(), 7);
    ExpectContent(stream, "01234ab789");

    // Two bytes before the end of the ten-byte stream is offset 8, so "XYZW" replaces "89" and
    // adds two bytes, giving length 12.
    stream.seek(-2, TagLib::IOStream::End);
    stream.writeBlock(Vector("XYZW"));  // overwrite across the end grows the stream
    ExpectContent(stream, "01234ab7XYZW");

    stream.insert(Vector("<ins>"), 1, 0);
    ExpectContent(stream, "0<ins>1234ab7XYZW");
    // Replaces the six bytes "0<ins>" at 0 with the single "+".
    stream.insert(Vector("+"), 0, 6);  // shorter than what it replaces
    ExpectContent(stream, "+1234ab7XYZW");
    // Replaces the two bytes "ab" at 5 with the eight bytes of "[longer]".
    stream.insert(Vector("[longer]"), 5, 2);  // longer than what it replaces
    ExpectContent(stream, "+1234[longer]7XYZW");
    // Offset 18 equals the length, so the byte is appended.
    stream.insert(Vector("!"), 18, 0);  // at the very end
    ExpectContent(stream, "+1234[longer]7XYZW!");

    // Removes the eight bytes of "[longer]" starting at 5.
    stream.removeBlock(5, 8);
    ExpectContent(stream, "+12347XYZW!");
    stream.removeBlock(8, 100);  // past the end removes to the end
    ExpectContent(stream, "+12347XY");
    // Truncating to a smaller length drops everything after offset 3.
    stream.truncate(3);
    ExpectContent(stream, "+12");

    stream.seek(1);
    stream.seek(-5, TagLib::IOStream::Current);  // before the start: refused
    EXPECT_EQ(stream.tell(), 1);
    stream.seek(10);  // past the end: reads nothing
    EXPECT_EQ(stream.readBlock(4).size(), 0u);
}

TEST_F(OverlayStreamTest, UneditedTellsWhereTheFileShowsThrough) {
    tags::OverlayStream stream = Open("0123456789");
    stream.insert(Vector("ab"), 2, 0);  // 01ab23456789
    stream.seek(9);
    stream.writeBlock(Vector("X"));  // 01ab23456X89
    // Unedited takes a stream offset, a file offset and a length. It holds only when the stream
    // shows exactly that run of file bytes, from that place, at that position.
    EXPECT_TRUE(stream.Unedited(0, 0, 2));
    EXPECT_TRUE(stream.Unedited(4, 2, 5));    // "23456", moved along by the insertion
    EXPECT_TRUE(stream.Unedited(10, 8, 2));   // "89"
    EXPECT_FALSE(stream.Unedited(4, 2, 6));   // runs into the overwritten byte
    EXPECT_FALSE(stream.Unedited(1, 1, 2));   // runs into the inserted bytes
    EXPECT_FALSE(stream.Unedited(4, 3, 5));   // the right bytes, from the wrong place
    EXPECT_FALSE(stream.Unedited(10, 8, 3));  // past the end
    // A zero-length run at the very end still counts as unedited.
    EXPECT_TRUE(stream.Unedited(12, 10, 0));
    EXPECT_EQ(stream.UneditedPrefix(), 2u);  // "01"
    std::string tail;
    // ReadTail gives everything from a stream offset to the end: from 7 in "01ab23456X89" that is
    // "56X89".
    ASSERT_TRUE(stream.ReadTail(7, tail));
    EXPECT_EQ(tail, "56X89");
    ASSERT_TRUE(stream.ReadTail(12, tail));
    EXPECT_EQ(tail, "");
    // 13 is past the stream's length of 12, so it fails, while 12 itself gives an empty tail.
    EXPECT_FALSE(stream.ReadTail(13, tail));

    // Edits at the end only leave the whole start showing through.
    tags::OverlayStream ending = Open("0123456789");
    ending.insert(Vector("ab"), 10, 0);
    EXPECT_EQ(ending.UneditedPrefix(), 10u);
    ASSERT_TRUE(ending.ReadTail(8, tail));
    EXPECT_EQ(tail, "89ab");
}

// The file holds four bytes, so offset 6 for the write, 5 for the insert and a truncate to 10
// would each need bytes that no one wrote. Each of these marks the stream failed.
TEST_F(OverlayStreamTest, EditsThatWouldLeaveAHoleFailTheStream) {
    {
        tags::OverlayStream stream = Open("0123");
        stream.seek(6);
        stream.writeBlock(Vector("x"));
        EXPECT_TRUE(stream.failed());
    }
    {
        tags::OverlayStream stream = Open("0123");
        stream.insert(Vector("x"), 5, 0);
        EXPECT_TRUE(stream.failed());
    }
    {
        tags::OverlayStream stream = Open("0123");
        stream.truncate(10);
        EXPECT_TRUE(stream.failed());
    }
}

TEST_F(OverlayStreamTest, AFileThatShrinksUnderTheStreamFailsIt) {
    tags::OverlayStream stream = Open(std::string(1000, 'a'));
    // The file shrinks to 10 bytes after the stream recorded 1,000.
    ASSERT_EQ(::truncate((root_ / "original").c_str(), 10), 0);
    stream.seek(500);
    EXPECT_EQ(stream.readBlock(10).size(), 0u);
    EXPECT_TRUE(stream.failed());
    auto out = files::PartialFile::Create(root_);
    ASSERT_TRUE(out);
    // A stream that has failed refuses to produce output.
    EXPECT_FALSE(stream.WriteTo(*out));
}

// What TagLib is allowed: each edit costs its bytes plus kEditCost. The edit that would pass the
// budget throws, as does every edit after it or after a stop, and none of them changes a byte;
// after a stop, reads give nothing.
TEST_F(OverlayStreamTest, EditsPastTheBudgetOrAfterAStopAreRefused) {
    using Refused = tags::OverlayStream::Refused;
    // The per-edit overhead charged on top of each edit's byte count.
    constexpr std::uint64_t kCost = tags::OverlayStream::kEditCost;
    // One of each kind of edit, all tried after the stream is refused. They must each throw,
    // however small they are.
    const std::function<void(tags::OverlayStream&)> edits[] = {
        [](auto& stream) { stream.writeBlock(Vector("x")); },
        [](auto& stream) { stream.insert(Vector("x"), 1, 0); },
        [](auto& stream) { stream.removeBlock(0, 1); },
        [](auto& stream) { stream.truncate(1); },
    };
    const auto expectRefused = [](tags::OverlayStream& stream, const auto& edit,
                                  const std::string& reason) {
        try {
            edit(stream);
            ADD_FAILURE() << "not refused";
        } catch (const Refused& refused) {
            EXPECT_EQ(refused.what(), reason);
        }
        EXPECT_TRUE(stream.failed());
    };

    tags::OverlayStream stream = Open("0123456789");
    // Two four-byte edits spend 2 * (4 + kCost), leaving a budget of 1. The next one-byte write,
    // costing 1 + kCost, passes it. After that, every later edit is refused as well.
    stream.Limit(2 * (4 + kCost) + 1);
    stream.writeBlock(Vector("abcd"));
    stream.insert(Vector("efgh"), 0, 0);
    EXPECT_FALSE(stream.failed());
    for (const auto& edit : edits) {
        expectRefused(stream, edit, "TagLib would write far more than the tags");
    }
    stream.seek(0);
    // "abcd" overwrote "0123" and "efgh" was then inserted at 0. None of the refused edits changed
    // anything.
    EXPECT_EQ(String(stream.readBlock(100)), "efghabcd456789");

    std::stop_source stop;
    tags::OverlayStream stopped = Open("0123456789");
    stopped.StopOn(stop.get_token());
    stopped.writeBlock(Vector("abcd"));
    auto out = files::PartialFile::Create(root_);
    ASSERT_TRUE(out);
    // Before the stop, the stream writes out normally.
    EXPECT_TRUE(stopped.WriteTo(*out));
    stop.request_stop();
    stopped.seek(0);
    // Once the token is stopped, reads give nothing and the stream counts as failed, even though
    // it had no error before.
    EXPECT_EQ(String(stopped.readBlock(100)), "");
    EXPECT_TRUE(stopped.failed());
    for (const auto& edit : edits) expectRefused(stopped, edit, tags::kStoppedReason);
    EXPECT_FALSE(stopped.WriteTo(*out));
}

// Many random edits of a file larger than the copy buffer, each checked against the string.
TEST_F(OverlayStreamTest, RandomEditsMatchAPlainString) {
    // A fixed seed, so any failure repeats with the same edits.
    std::mt19937 random(2024);
    // The extra 123 bytes keep the size off a power of two, so the last copy chunk is a partial
    // one.
    std::string model(512 * 1024 + 123, '\0');
    for (char& c : model) c = static_cast<char>('a' + random() % 26);
    tags::OverlayStream stream = Open(model);
    // Guards the modulo, so an empty range gives 0 instead of dividing by zero.
    const auto below = [&](std::size_t bound) { return bound == 0 ? 0 : random() % bound; };
    const auto text = [&] {
        std::string bytes(1 + below(64), '\0');
        for (char& c : bytes) c = static_cast<char>('0' + random() % 10);
        return bytes;
    };
    std::vector<std::size_t> edges;
    // Tracks the lowest offset any change has touched. UneditedPrefix must match it exactly.
    std::size_t firstEdit = model.size();  // where the file stops showing through
    for (int step = 0; step < 400; ++step) {
        SCOPED_TRACE(step);
        // Half of the edits start where an earlier one began or ended: the piece boundaries.
        std::size_t at = below(model.size() + 1);
        // Earlier boundaries can lie past the end after removals or truncation, so they are
        // clamped to the model's size.
        if (!edges.empty() && random() % 2) at = std::min(edges[below(edges.size())], model.size());
        switch (random() % 5) {
            case 0: {  // a run of small writes, as TagLib renumbers a table
                stream.seek(static_cast<long>(at));
                for (std::size_t i = 0, position = at; i < 8; ++i) {
                    // Each write is 1 to 4 bytes. Successive writes continue from where the last
                    // one ended, and the last may run past the end and grow the stream.
                    const std::string bytes = text().substr(0, 4);
                    stream.writeBlock(Vector(bytes));
                    model.replace(position, bytes.size(), bytes);
                    position += bytes.size();
                }
                firstEdit = std::min(firstEdit, at);
                edges.push_back(at);
                break;
            }
            case 1: {
                const std::string bytes = text();
                // replaced may reach past the end. The model's replace clamps to the end, and the
                // stream must do the same.
                const std::size_t replaced = below(100);
                stream.insert(Vector(bytes), at, replaced);
                model.replace(at, replaced, bytes);
                firstEdit = std::min(firstEdit, at);
                edges.insert(edges.end(), {at, at + bytes.size()});
                break;
            }
            case 2: {
                const std::size_t removed = below(5000);
                stream.removeBlock(at, removed);
                // Removing nothing, or starting at the end, changes no byte, so firstEdit is left
                // alone.
                if (removed > 0 && at < model.size()) firstEdit = std::min(firstEdit, at);
                model.erase(at, removed);
                edges.push_back(at);
                break;
            }
            case 3: {
                const std::size_t length = below(10000);
                stream.seek(static_cast<long>(at));
                EXPECT_TRUE(String(stream.readBlock(length)) == model.substr(at, length));
                // A read past the end stops at the end, and tell lands there.
                EXPECT_EQ(stream.tell(), static_cast<long>(std::min(at + length, model.size())));
                break;
            }
            case 4:
                // Truncates only once per 50 steps, cutting 0 to 99 bytes, so the model stays
                // large.
                if (step % 50 == 4) {
                    stream.truncate(static_cast<long>(
                        model.size() - below(std::min<std::size_t>(100, model.size()))));
                    model.resize(static_cast<std::size_t>(stream.length()));
                    // A truncate that cuts nothing still lowers firstEdit only to the current
                    // length, which is already at or above every edit.
                    firstEdit = std::min(firstEdit, model.size());
                }
                break;
        }
        ASSERT_EQ(stream.length(), static_cast<long>(model.size()));
        ASSERT_FALSE(stream.failed());
        // Full checks are costly on half a megabyte, so they run every 40 steps, starting at step
        // 0, with the tail read from this step's offset.
        if (step % 40 == 0) {
            ExpectContent(stream, model);
            EXPECT_EQ(stream.UneditedPrefix(), firstEdit);
            const std::size_t from = std::min(at, model.size());
            std::string tail;
            ASSERT_TRUE(stream.ReadTail(from, tail));
            EXPECT_TRUE(tail == model.substr(from));
        }
    }
    // One last full check covers the steps since the last periodic one.
    ExpectContent(stream, model);
}

}  // namespace
