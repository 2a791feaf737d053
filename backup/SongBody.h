#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace backup {

// The most first bytes of a body NotASong looks at; more never changes its answer.
inline constexpr std::size_t kSongHeadBytes = 1024;

// What a media answer's body is when it is no song but a document (a server's or a CDN's error
// page, a JSON error, ...), for "服务器回答的不是歌曲（<type>）": its media type, as sent without
// parameters, when `contentType` names a document (text/*, application/json, application/xml,
// application/xhtml+xml, or any type with a +json or +xml suffix); else what its first bytes
// (`head`, kSongHeadBytes of them are enough) open after whitespace or a UTF-8 byte-order mark:
// "HTML" for <!DOCTYPE html, <html, <head, <body or <title (in any case), "XML" for <?xml,
// "JSON" for an object or an array. Empty when the body may be a song: an MP4, an MP3, a stream
// of no known kind, and an empty body (which the transfer refuses itself).
std::string NotASong(std::string_view contentType, std::string_view head);

// Whether the regular file `file` holds a document rather than a song (NotASong on its first
// bytes; a symbolic link is never followed). False when it cannot be read.
bool IsDocumentFile(const std::filesystem::path& file);

}  // namespace backup
