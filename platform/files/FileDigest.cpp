/*
 * Computes SHA-256 digests with OpenSSL's EVP interface and writes them as lowercase hex.
 * Sha256Hex hashes bytes in memory in one call. FileSha256Hex opens the file without following a
 * link and confirms it is a regular file through StatusOf on the open descriptor. It then feeds
 * the file to an incremental digest context in 64 KiB reads.
 */
#include "platform/files/FileDigest.h"

#include <array>
#include <memory>
#include <vector>

#include <errno.h>
#include <unistd.h>

#include <openssl/evp.h>

#include "platform/files/FileDescriptor.h"
#include "platform/files/FileStatus.h"

namespace files {
namespace {

struct DigestContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Each byte becomes two digits, high nibble first; for example, 0xA5 gives "a5".
std::string Hex(const unsigned char* digest, unsigned int length) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0xf];
    }
    return hex;
}

}  // namespace

std::string Sha256Hex(std::string_view bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
    return Hex(digest.data(), length);
}

std::optional<std::string> FileSha256Hex(const std::filesystem::path& path,
                                         std::error_code* error) {
    std::error_code scratch;
    // failure refers to the caller's code or to a local one, so the steps below can always write
    // to it. Clearing it first means a success leaves no stale error behind.
    std::error_code& failure = error ? *error : scratch;
    failure.clear();
    const FileDescriptor file = OpenNoFollow(path, FileAccess::Read, &failure);
    if (!file) return std::nullopt;
    // The status comes from the open descriptor rather than the path, so the file checked is the
    // same one that is read.
    const std::optional<FileStatus> status = StatusOf(file.get(), &failure);
    if (!status) return std::nullopt;
    // A directory, FIFO or device is refused with invalid_argument before any read.
    if (!status->regular) {
        failure = std::make_error_code(std::errc::invalid_argument);
        return std::nullopt;
    }
    const std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> context(EVP_MD_CTX_new());
    // A failure to allocate or initialise the context is reported as not_enough_memory.
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        failure = std::make_error_code(std::errc::not_enough_memory);
        return std::nullopt;
    }
    std::vector<char> buffer(std::size_t{1} << 16);
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
        // A read that a signal interrupts is retried.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            failure = std::error_code(errno, std::generic_category());
            return std::nullopt;
        }
        // A read of zero bytes marks the end of the file; an empty file gives the digest of no
        // input.
        if (got == 0) break;
        EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(got));
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest.data(), &length);
    return Hex(digest.data(), length);
}

}  // namespace files
