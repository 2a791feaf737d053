// A feed page as the lookup and the walk read it: any bytes as the answer's body, unwrapped from
// its JSONP call (backup/FeedText.h UnwrapFeedBody), parsed by JsonDocument as data, then the reads
// of the lookup (data.head_img_url, nickname, ugc_total_count) and of the walk (data.ugclist: its
// count, and each song's title, shareid and time), with the texts made of them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "backup/FeedText.h"
#include "json/JsonDocument.h"
#include "tests/fuzz/FuzzSupport.h"
#include "tests/fuzz/ScriptGarbage.h"
#include "text/core/Text.h"

namespace {

// The service sends 10 songs a page; a fuzzed list may claim millions, and each element costs an
// engine of its own, so only the first ones are read.
constexpr int kSongsRead = 32;

void CheckUnwrap(const ByteSet& body, const Text& json) {
    // The decoded text is 18 bytes of call and a closing byte longer than the JSON, or is empty.
    fuzz::Require(json.size() <= body.size(), "the unwrapped body is longer than the body");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::ScriptGarbageCollector collectAfterwards;
    const ByteSet body(data, data + size);
    const Text json = backup::UnwrapFeedBody(body);
    CheckUnwrap(body, json);

    JsonDocument feed;
    const bool parsed = feed.Parse(json);
    if (json.empty()) fuzz::Require(!parsed, "an empty text parsed");
    if (!parsed) return 0;

    JsonDocument user = feed.GetNode(Text("data"));
    const Text avatar = user.GetText(Text("head_img_url"));
    const Text nickname = user.GetText(Text("nickname"));
    const int songCount = backup::TruncateToInt(user.GetNumber(Text("ugc_total_count")));
    const int lastPage = backup::LastPageFor(songCount);
    fuzz::Require(lastPage >= 0 && (songCount <= 0 || lastPage >= songCount / 10),
                  "LastPageFor does not cover the songs");

    JsonDocument songs = user.GetNode(Text("ugclist"));
    const int count = songs.GetCount();
    fuzz::Require(count >= 0, "a negative song count");
    fuzz::Require(count == feed.GetCount(Text("data.ugclist")),
                  "the list's child document counts otherwise than its parent");
    for (int i = 0; i < std::min(count, kSongsRead); ++i) {
        JsonDocument song = songs.GetElement(i);
        const Text title = song.GetText(Text("title"));
        const Text cleaned = backup::CleanTitle(title);
        fuzz::Require(cleaned.size() <= title.size(), "CleanTitle made the title longer");
        const Text shareId = song.GetText(Text("shareid"));
        const std::string address = backup::PlayPageAddress("karaoke.example.invalid", shareId);
        fuzz::Require(address.ends_with(shareId.view()), "the play address lost the share id");
        backup::TruncateToInt(song.GetNumber(Text("time")));
    }
    return 0;
}
