// Song tagging (backup/tags/SongTags.h) of any bytes, since a downloaded song is whatever the
// server sent: the bytes are a song file in a fresh folder. Tagged or not, the call keeps its
// promises: a song left untagged is byte for byte what it was and is never reported damaged; a
// tagged one (in place, or the rewritten copy beside it, the song then left as it was) holds the
// same media boxes, byte for byte and in order, is still a file the tagger accepts, and carries
// the title; nothing else is left in the folder. The scratch folder goes after each input, the
// rewritten copy with it.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>

#include "backup/tags/Mp4Layout.h"
#include "backup/tags/OverlayStream.h"
#include "backup/tags/SongTags.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

std::string Read(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each media box of the file, whole, in file order; none when the tagger would refuse the file.
std::optional<std::vector<std::string>> MediaBoxes(const std::filesystem::path& file) {
    const std::string bytes = Read(file);
    const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) fuzz::Fail("cannot open the song");
    tags::OverlayStream stream(descriptor, bytes.size(), file.string());
    const tags::Mp4Layout layout = tags::InspectMp4(stream);
    ::close(descriptor);
    if (!layout.problem.empty()) return std::nullopt;
    std::vector<std::string> boxes;
    for (const tags::MediaBox& box : layout.media) {
        fuzz::Require(box.offset + box.size <= bytes.size(), "a media box past the file's end");
        boxes.push_back(bytes.substr(box.offset, box.size));
    }
    return boxes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::ScratchFolder folder;
    const std::filesystem::path song = folder.path() / ".partial-song";
    const std::string before(reinterpret_cast<const char*>(data), size);
    const auto writeSong = [&] {
        std::ofstream out(song, std::ios::binary | std::ios::trunc);
        out.write(before.data(), static_cast<std::streamsize>(before.size()));
        if (!out) fuzz::Fail("cannot write the song");
    };
    writeSong();
    const std::optional<std::vector<std::string>> mediaBefore = MediaBoxes(song);

    // Time in proportion to the file, whatever counts it claims. A second timing starts over
    // from the untagged song, without the first one's rewritten copy.
    tags::TagResult result;
    bool first = true;
    fuzz::WithinLinearTime("WriteSongTags", size, [&] {
        if (!first) {
            writeSong();
            if (!result.rewritten.empty()) std::filesystem::remove(result.rewritten);
        }
        first = false;
        result = tags::WriteSongTags(song, {.title = "七里香",
                                            .artist = "歌手",
                                            .comment = "https://k.example.invalid/p",
                                            .unixTime = 1690000000,
                                            .cover = {0xFF, 0xD8, 0xFF, 0xE0, 0, 0}});
    });

    fuzz::Require(!result.damaged, "a song reported damaged with no disk failing");
    fuzz::Require(result.tagged == result.reason.empty(), "a reason given with the tags");
    fuzz::Require(result.tagged || result.rewritten.empty(),
                  "a rewritten copy of an untagged song");
    fuzz::Require(result.rewritten.empty() || result.rewritten.parent_path() == folder.path(),
                  "the rewritten copy is not beside the song");
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        ++entries;
    }
    fuzz::Require(entries == (result.rewritten.empty() ? 1u : 2u), "a file left beside the song");
    if (!result.tagged || !result.rewritten.empty()) {
        fuzz::Require(Read(song) == before, "a song left untagged or rewritten was changed");
    }
    if (!result.tagged) return 0;
    const std::filesystem::path tagged = result.rewritten.empty() ? song : result.rewritten;
    fuzz::Require(mediaBefore.has_value(), "a song the checks refuse was tagged");
    const std::optional<std::vector<std::string>> mediaAfter = MediaBoxes(tagged);
    fuzz::Require(mediaAfter.has_value(), "a tagged song is no longer a song the tagger accepts");
    fuzz::Require(*mediaAfter == *mediaBefore, "tagging changed the audio");
    TagLib::MP4::File file(tagged.c_str());
    fuzz::Require(file.isValid() && file.tag() != nullptr, "TagLib cannot read a tagged song");
    fuzz::Require(file.tag()->item("\251nam").toStringList().toString().to8Bit(true) == "七里香",
                  "a tagged song does not carry its title");
    return 0;
}
