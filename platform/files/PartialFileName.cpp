#include "platform/files/PartialFileName.h"

#include <algorithm>
#include <array>

#include <openssl/evp.h>

#include "platform/files/FileNameLimit.h"

namespace files {
namespace {

// Room for the side file's ".meta" after the partial file's name.
constexpr std::size_t kSideFileTail = 5;

bool IsReadableKeyByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

std::string Sha256Hex(std::string_view bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0xf];
    }
    return hex;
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
