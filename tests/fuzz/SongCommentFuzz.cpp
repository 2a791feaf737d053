// The reader of a song's comment (backup/tags/SongComment.h) on any bytes, since a file in the
// download folder may be anything: the bytes are a song file in a fresh folder. The reader ends,
// and a comment it gives is within its bound and made of the file's own bytes.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "backup/tags/SongComment.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::ScratchFolder folder;
    const std::filesystem::path song = folder.path() / "song.m4a";
    const std::string_view bytes = fuzz::AsView(data, size);
    {
        std::ofstream out(song, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) fuzz::Fail("cannot write the song");
    }
    const std::optional<std::string> comment = tags::ReadSongComment(song);
    if (comment) {
        fuzz::Require(comment->size() <= tags::kMaxSongCommentBytes, "a comment past its bound");
        fuzz::Require(bytes.find(*comment) != std::string_view::npos,
                      "a comment the file does not hold");
    }
    return 0;
}
