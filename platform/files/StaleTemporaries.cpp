/*
 * Clears stale temporaries from one folder in two passes. A scan of its entries keeps the names
 * that are one prefix plus exactly six ASCII letters or digits. Then each kept path is checked
 * with lstat and IsOwnPlainFile, and its modification time is compared against now minus age
 * before it is unlinked.
 */
#include "platform/files/StaleTemporaries.h"

#include <algorithm>
#include <ctime>
#include <string>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/files/OwnPlainFile.h"

namespace files {
namespace {

// mkstemp's six characters: ASCII letters and digits.
constexpr std::size_t kRandomCharacters = 6;

bool IsTemporaryName(std::string_view name, const std::vector<std::string_view>& prefixes) {
    return std::any_of(prefixes.begin(), prefixes.end(), [name](std::string_view prefix) {
        // An empty prefix never matches, so it cannot make every six-character name a candidate.
        // The length test also guarantees the suffix below is exactly six bytes: prefix ".x-"
        // needs a name of nine.
        if (prefix.empty() || name.size() != prefix.size() + kRandomCharacters ||
            !name.starts_with(prefix)) {
            return false;
        }
        const std::string_view random = name.substr(prefix.size());
        return std::all_of(random.begin(), random.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        });
    });
}

}  // namespace

int RemoveStaleTemporaries(const std::filesystem::path& folder,
                           const std::vector<std::string_view>& prefixes,
                           std::chrono::seconds age) {
    // Names are gathered first: removing entries while reading the folder may skip others.
    std::vector<std::filesystem::path> candidates;
    std::error_code error;
    // If the folder cannot be opened or stepped, the scan stops and keeps what it gathered so far.
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        if (IsTemporaryName(entry->path().filename().string(), prefixes)) {
            candidates.push_back(entry->path());
        }
    }
    const std::time_t cutoff =
        std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() - age);
    int removed = 0;
    for (const std::filesystem::path& path : candidates) {
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0 || !IsOwnPlainFile(status) ||
            status.st_mtime >= cutoff) {
            continue;
        }
        if (::unlink(path.c_str()) == 0) ++removed;
    }
    return removed;
}

}  // namespace files
