#include "backup/SongFileNames.h"

#include "backup/SafeFileName.h"
#include "platform/codepage/CodePage.h"

namespace backup {
namespace {

std::string LowerAscii(std::string name) {
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return name;
}

}  // namespace

std::string SongFileNames::Next(const Text& songName) {
    const std::string name = codepage::Utf8FromGbk(songName);
    for (int copy = 1;; ++copy) {
        const std::string counter = copy == 1 ? "" : " (" + std::to_string(copy) + ")";
        std::string candidate = backup::SafeFileName(name, "1" + counter + ".m4a");
        if (taken_.insert(LowerAscii(candidate)).second) return candidate;
    }
}

void SongFileNames::Claim(const std::string& fileName) { taken_.insert(LowerAscii(fileName)); }

NameUse UseOfName(const NameInFolder& there, std::string_view key) {
    if (!there.taken) return NameUse::Write;
    if (there.owner && *there.owner == key && there.regular) return NameUse::Replace;
    if (!there.owner && there.regular && !key.empty()) return NameUse::AdoptIfSong;
    return NameUse::Taken;
}

}  // namespace backup
