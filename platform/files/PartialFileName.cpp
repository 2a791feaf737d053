#include "platform/files/PartialFileName.h"

#include <algorithm>

#include "platform/files/FileDigest.h"
#include "platform/files/FileNameLimit.h"

namespace files {
namespace {

// Room for the side file's ".meta" after the partial file's name.
constexpr std::size_t kSideFileTail = 5;

bool IsReadableKeyByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

}  // namespace

std::string PartialFileName(std::string_view key, std::string_view suffix) {
    // '~' never starts a readable key, so a readable name and a hashed one never meet.
    const bool readable =
        !key.empty() && std::all_of(key.begin(), key.end(), IsReadableKeyByte) &&
        1 + key.size() + suffix.size() + kSideFileTail <= files::kMaxFileNameBytes;
    return "." + (readable ? std::string(key) : "~" + Sha256Hex(key)) + std::string(suffix);
}

}  // namespace files
