// Whether a media answer's body is a song or a document an error sent instead.
#include <gtest/gtest.h>

#include <string>

#include "backup/SongBody.h"

namespace {

// The explicit length of 24 keeps the embedded NUL bytes in the string. Without it, the literal
// would end at the first "\0" and kMp4 would be empty.
const std::string kMp4(
    "\0\0\0\x18"
    "ftypM4A \0\0\0\0M4A mp42",
    24);

// NotASong returns "" when the body may be a song. Otherwise it says what the body is instead. It
// returns the content type, trimmed of spaces and parameters but keeping its case, when that type
// names text, JSON, XML or XHTML. If not, it returns "HTML", "XML" or "JSON", judged from the
// body's first bytes. The type is checked first, so text/html holding an MP4 is refused, while
// audio/x-text holding one passes.
TEST(SongBodyTest, ADocumentIsNoSongWhateverItsTypeSays) {
    struct Case {
        const char* label;
        const char* contentType;
        std::string head;
        // A leading byte-order mark and whitespace are skipped before the body is looked at.
        // "<htmlish" is not HTML, and "{" or "[" followed by binary bytes is not JSON, so a bare
        // first character is not enough to refuse a body.
        const char* notASong;  // "" when it may be a song
    } cases[] = {
        {"text/html holding an MP4", "text/html", kMp4, "text/html"},
        {"the type's parameters", " Text/HTML ; charset=utf-8", kMp4, "Text/HTML"},
        {"plain text", "text/plain", "Forbidden", "text/plain"},
        {"application/json", "application/json", "{}", "application/json"},
        {"application/xml", "application/xml", "", "application/xml"},
        {"XHTML", "application/xhtml+xml", kMp4, "application/xhtml+xml"},
        {"a JSON problem", "application/problem+json", "{}", "application/problem+json"},
        {"audio/mp4 holding an HTML page", "audio/mp4",
         "<!DOCTYPE html>\n<html><head><title>403 Forbidden</title>", "HTML"},
        {"an HTML page in capitals after a byte-order mark", "audio/mp4",
         "\xEF\xBB\xBF \r\n\t<HTML>\n<HEAD>", "HTML"},
        {"a page without a doctype", "", "<html lang=\"en\">", "HTML"},
        {"a page that opens with its head", "", "<head><title>x", "HTML"},
        {"a page that opens with its body", "", "<body>", "HTML"},
        {"a page of its title alone", "", "<title>Access Denied</title>", "HTML"},
        {"XML", "application/octet-stream", "<?xml version=\"1.0\"?><Error>", "XML"},
        {"octet-stream holding a JSON object", "application/octet-stream",
         "{\"code\": 403, \"msg\": \"expired\"}", "JSON"},
        {"a JSON object after spaces", "", "  \n{ \"a\":1}", "JSON"},
        {"an empty JSON object", "", "{}", "JSON"},
        {"a JSON array", "", "[{\"a\": 1}]", "JSON"},
        {"a JSON array of numbers", "", "[ -1, 2]", "JSON"},
        {"an MP4", "audio/mp4", kMp4, ""},
        {"an MP4 of no stated type", "", kMp4, ""},
        {"an MP4 sent as octet-stream", "application/octet-stream", kMp4, ""},
        {"an MP3", "audio/mpeg", "ID3\x04\0\0\0\0\0\x21", ""},
        {"an Ogg stream", "", "OggS\0\x02", ""},
        {"0 bytes", "audio/mp4", "", ""},
        {"only spaces", "", "   \n", ""},
        {"a brace before binary", "", "{\x01\x02\x03", ""},
        {"a bracket before binary", "", "[\x01\x02", ""},
        {"a tag that only starts like html", "", "<htmlish", ""},
        {"another tag", "", "<svg>", ""},
        {"audio with a text-like subtype", "audio/x-text", kMp4, ""},
    };
    // An empty body and a body of only whitespace both count as a possible song.
    for (const Case& c : cases) {
        EXPECT_EQ(backup::NotASong(c.contentType, c.head), c.notASong) << c.label;
    }
}

}  // namespace
