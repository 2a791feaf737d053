#include "backup/SongFileNames.h"

#include "backup/SafeFileName.h"
#include "platform/codepage/CodePage.h"
#include "text/core/AsciiCase.h"

namespace backup {

std::string SongFileNames::Next(const Text& songName) {
    const std::string name = codepage::Utf8FromGbk(songName);
    for (int copy = 1;; ++copy) {
        const std::string counter = copy == 1 ? "" : " (" + std::to_string(copy) + ")";
        std::string candidate = backup::SafeFileName(name, "1" + counter + ".m4a");
        if (taken_.insert(text::ToLowerAscii(candidate)).second) return candidate;
    }
}

void SongFileNames::Claim(const std::string& fileName) {
    taken_.insert(text::ToLowerAscii(fileName));
}

}  // namespace backup
