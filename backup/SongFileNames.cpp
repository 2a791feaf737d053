#include "backup/SongFileNames.h"

#include <QString>

#include "backup/SafeFileName.h"
#include "platform/codepage/CodePage.h"

namespace backup {
namespace {

// A file name as a drive that ignores case compares it (NTFS, exFAT, FAT): folded by Unicode's
// case folding, so "Love", "LOVE", "Été" and "été", "Ｌｏｖｅ" and "ｌｏｖｅ" each clash.
std::string Folded(const std::string& name) {
    return QString::fromUtf8(name).toCaseFolded().toStdString();
}

}  // namespace

std::string SongFileNames::Next(const Text& songName) {
    const std::string name = codepage::Utf8FromGbk(songName);
    for (int copy = 1;; ++copy) {
        const std::string counter = copy == 1 ? "" : " (" + std::to_string(copy) + ")";
        std::string candidate = backup::SafeFileName(name, "1" + counter + ".m4a");
        if (taken_.insert(Folded(candidate)).second) return candidate;
    }
}

void SongFileNames::Claim(const std::string& fileName) { taken_.insert(Folded(fileName)); }

NameUse UseOfName(const NameInFolder& there, std::string_view key) {
    if (!there.taken) return NameUse::Write;
    if (there.owner && *there.owner == key && there.regular) return NameUse::Replace;
    if (!there.owner && there.regular && !key.empty()) return NameUse::AdoptIfSong;
    return NameUse::Taken;
}

}  // namespace backup
