#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "text/core/Text.h"

namespace backup {

// The file names of one download run: a song name (GBK, from the network) becomes a single file
// name, safe on Linux and Windows, ending in "1.m4a" as the songs have always been named
// ("abc" gives "abc1.m4a"). A name already handed out in this run (compared ignoring case, as
// the drives of Windows and most removable drives do: "Love" and "love" are one name there) gets
// a counter before the extension, "abc1 (2).m4a", so two rows never write the same file. Names
// are UTF-8 as they go on disk. One thread at a time.
class SongFileNames {
public:
    std::string Next(const Text& songName);
    // Marks a file name as handed out already (one a record keeps for its song).
    void Claim(const std::string& fileName);

private:
    std::set<std::string> taken_;  // case-folded
};

// What stands at a file name in the download folder, as naming a song needs to know it.
struct NameInFolder {
    bool taken = false;    // something stands at the name
    bool regular = false;  // it is a regular file (no symbolic link, folder, FIFO, ...)
    // The song (its record key) the folder's record says wrote the file; nullopt when none did.
    std::optional<std::string> owner;
};

// What a song may do with a file name, from what stands there.
enum class NameUse {
    Write,        // nothing there: the song is written under it
    Replace,      // the record's file of this very song (a regular file): written over
    AdoptIfSong,  // a regular file the record does not list: the song's own when it proves to be
                  // the song (adopted), another's otherwise
    Taken,        // another's: the song takes another name
};

// The use the song of record key `key` (SongKey; empty: none) may make of a name where `there`
// stands.
NameUse UseOfName(const NameInFolder& there, std::string_view key);

}  // namespace backup
