#pragma once

#include <string>
#include <string_view>

namespace files {

// The name, hidden and ending in `suffix` (".m4a.part", say; short and itself safe), of the kept
// partial file of the download known by `key` (a share id, any bytes). A key of only ASCII
// letters, digits, '_' and '-' short enough is kept readable ("." + key + suffix); any other key
// is named by its SHA-256 (".~" + 64 hex digits + suffix), so that the name and its side file's
// (+ ".meta") stay within the file system's limit and distinct keys never share a name.
std::string PartialFileName(std::string_view key, std::string_view suffix);

}  // namespace files
