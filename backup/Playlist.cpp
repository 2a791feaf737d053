#include "backup/Playlist.h"

#include "backup/DownloadRecord.h"
#include "backup/SongKey.h"
#include "platform/codepage/CodePage.h"
#include "platform/files/PutFile.h"

namespace backup {
namespace {

// A title on the one line the playlist gives it.
std::string LineOf(const Text& name) {
    std::string line = codepage::Utf8FromGbk(name);
    for (char& c : line) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    }
    return line;
}

}  // namespace

PlaylistWrite WritePlaylist(const std::filesystem::path& folder, const std::string& fileName,
                            const std::vector<SongRow>& rows) {
    PlaylistWrite result{.file = folder / fileName};
    const DownloadRecord record = DownloadRecord::Peek(folder);
    std::string text = "#EXTM3U\n";
    for (const SongRow& row : rows) {
        const std::optional<DownloadRecord::Entry> entry = record.FindPresent(SongKey(row));
        if (!entry) continue;
        // A line starting with "#" would be read as a comment.
        const std::string path =
            entry->fileName.starts_with('#') ? "./" + entry->fileName : entry->fileName;
        text += "#EXTINF:-1," + LineOf(row.name) + "\n" + path + "\n";
        ++result.songs;
    }
    // In a folder a media server or another account may share: a link at the name is never
    // written through, and the playlist is as readable as the songs it names.
    result.error =
        files::PutFile(result.file, text, {.link = files::LinkAtName::Replace, .newMode = 0666});
    return result;
}

}  // namespace backup
