// Safe file names (backup/SafeFileName.h) from any bytes, each made as a real file in a
// fresh temporary folder and renamed to a second safe name, then removed with the folder.
// Input: two fields separated by 0x1E (FuzzSupport.h): the tail's number (one byte) and the name.
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "backup/SafeFileName.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

// The tails the song file names take (app/SongFileNames.cpp), and none.
constexpr std::string_view kTails[] = {"", "1.m4a", "1 (2).m4a", "1 (12).m4a"};

void CheckName(const std::string& name, std::string_view tail) {
    fuzz::Require(!name.empty() && name.size() <= backup::kMaxFileNameBytes,
                  "a safe name that is empty or too long");
    fuzz::Require(name.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos,
                  "a safe name with a separator or a zero byte");
    fuzz::Require(name.front() != '.', "a safe name for a hidden file");
    fuzz::Require(fuzz::IsUtf8(name), "a safe name that is no UTF-8");
    fuzz::Require(name.ends_with(tail), "a safe name without its tail");
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        fuzz::Require(byte >= 0x20 && byte != 0x7F, "a safe name with a control character");
        fuzz::Require(std::string_view(":*?\"<>|").find(c) == std::string_view::npos,
                      "a safe name with a character Windows refuses");
    }
    // The bidirectional controls, which reorder a name on screen, in UTF-8.
    for (std::string_view control : {"\u200E", "\u200F", "\u202A", "\u202B", "\u202C", "\u202D",
                                     "\u202E", "\u2066", "\u2067", "\u2068", "\u2069"}) {
        fuzz::Require(name.find(control) == std::string::npos,
                      "a safe name with a bidirectional control");
    }
    if (tail.empty()) {
        fuzz::Require(name.back() != '.' && name.back() != ' ',
                      "a safe name ending in a dot or a space");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string_view> fields = fuzz::Fields(fuzz::AsView(data, size), 2);
    const std::size_t tailNumber = static_cast<std::size_t>(fuzz::Number(fields[0]));
    const std::string_view tail = kTails[tailNumber % std::size(kTails)];
    const std::string_view otherTail = kTails[(tailNumber + 1) % std::size(kTails)];
    const std::string name = backup::SafeFileName(fields[1], tail);
    CheckName(name, tail);
    const std::string renamed = backup::SafeFileName(fields[1], otherTail);
    CheckName(renamed, otherTail);

    const fuzz::ScratchFolder folder;
    const std::filesystem::path path = folder.path() / name;
    fuzz::Require(path.parent_path() == folder.path(), "a safe name left its folder");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    fuzz::Require(fd >= 0, "a safe name could not be created");
    ::close(fd);
    const std::filesystem::path target = folder.path() / renamed;
    fuzz::Require(::rename(path.c_str(), target.c_str()) == 0, "a safe name could not be renamed");
    std::size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        fuzz::Require(entry.path() == target, "the file is not where it was renamed to");
        ++entries;
    }
    fuzz::Require(entries == 1, "the renamed file is missing");
    return 0;
}
