// A song's play page as the walk reads it: the charset its first 1024 bytes declare in a meta tag
// found by the regular expression of http/WinHttpApiRequest.cpp, the page re-read in that charset
// through the text stream component ("Adodb.Stream") unless it is gbk or gb2312, then the play
// address found by the walk's pattern (RegexObject, playurl":"(.*?)") and cut by
// MediaAddressFromMatch (backup/FeedText.h). The steps are those of WinHttpApiRequest's body
// reading, whose helper is not public, on the same components.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "automation/Automation.h"
#include "backup/FeedText.h"
#include "platform/codepage/CodePage.h"
#include "platform/com/Apartment.h"
#include "regex/RegexObject.h"
#include "tests/fuzz/FuzzSupport.h"
#include "text/core/Text.h"

namespace {

constexpr std::size_t kCharsetWindow = 1024;

// The page re-read in `charset` by the text stream; nullopt when the stream cannot read it.
std::optional<Text> ReadInCharset(std::string_view page, const Text& charset) {
    automation::ObjectRef stream = automation::CreateObject(Text("Adodb.Stream"));
    if (stream.IsEmpty()) fuzz::Fail("no text stream component");
    automation::Variant bytes(ByteSet(page.begin(), page.end()));
    automation::SetProperty(stream, "Type", 1);
    automation::SetProperty(stream, "Mode", 3);
    automation::CallMethod(stream, "Open");
    automation::CallMethod(stream, "Write", {bytes});
    automation::SetProperty(stream, "Position", 0);
    automation::SetProperty(stream, "Type", 2);
    automation::SetProperty(stream, "Charset", charset);
    std::optional<Text> text;
    if (const auto read = automation::Invoke(stream, "ReadText", com::InvokeKind::Method, {})) {
        text = read->AsText();
    }
    automation::CallMethod(stream, "Close");
    return text;
}

// The two patterns, compiled once for the process (compiling one and its JIT code costs more
// than a search of a page): each input runs them through Execute, which searches as Create would.
// Never destroyed: the objects hold the main thread's apartment until the process ends.
struct Patterns {
    RegexObject charsetTag;
    RegexObject playAddress;

    Patterns() {
        charsetTag.Create(Text("<meta.+?charset=[^\\w]?([-\\w]+)"), Text());
        playAddress.Create(Text(R"re(playurl":"(.*?)")re"), Text());
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Patterns& patterns = *new Patterns;
    const std::string_view page = fuzz::AsView(data, size);
    com::ApartmentScope apartment;

    Text text(page);
    RegexObject& charsetTag = patterns.charsetTag;
    if (charsetTag.Execute(Text(page.substr(0, kCharsetWindow)))) {
        const Text charset = charsetTag.SubMatchText(1, 1);
        if (!charset.empty() && charset != Text("gbk") && charset != Text("gb2312")) {
            if (auto decoded = ReadInCharset(page, charset)) text = std::move(*decoded);
        }
    }

    RegexObject& playAddress = patterns.playAddress;
    playAddress.Execute(text);
    int position = 0;
    const Text match = playAddress.MatchText(1, &position);
    if (!match.empty()) {
        fuzz::Require(position >= 0 && static_cast<std::size_t>(position) < text.size(),
                      "the match lies outside the page");
        // The engine reads the page through the ANSI code page: a byte sequence that is no
        // character there comes back as another ("?", or A2 E3 for 0x80), so the match is the
        // page's own bytes only when the whole page makes the trip.
        if (codepage::TextFromWide(codepage::WideFromText(text)) == text) {
            fuzz::Require(text.view().substr(static_cast<std::size_t>(position), match.size()) ==
                              match.view(),
                          "the match is not the page's text at its position");
        }
    }
    const Text link = backup::MediaAddressFromMatch(match);
    fuzz::Require(link.size() == (match.size() > 11 ? match.size() - 11 : 0),
                  "MediaAddressFromMatch cut the wrong number of bytes");
    if (!link.empty()) {
        fuzz::Require(match.view().substr(10, link.size()) == link.view(),
                      "MediaAddressFromMatch is not the match's middle");
    }
    return 0;
}
