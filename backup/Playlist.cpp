#include "backup/Playlist.h"

#include <algorithm>
#include <cstdint>
#include <set>

#include "backup/DownloadRecord.h"
#include "backup/SongKey.h"
#include "platform/codepage/CodePage.h"
#include "platform/files/PutFile.h"

namespace backup {
namespace {

namespace fs = std::filesystem;

// A title (UTF-8) on the one line the playlist gives it.
std::string LineOf(std::string line) {
    for (char& c : line) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    }
    return line;
}

}  // namespace

PlaylistWrite WritePlaylist(const std::filesystem::path& folder, const std::string& fileName,
                            const std::vector<SongRow>& rows, std::string_view uid) {
    PlaylistWrite result{.file = folder / fileName};
    const DownloadRecord record = DownloadRecord::Peek(folder);
    std::string text = "#EXTM3U\n";
    const auto name = [&](const DownloadRecord::Entry& entry, const std::string& title) {
        // A line starting with "#" would be read as a comment.
        const std::string path =
            entry.fileName.starts_with('#') ? "./" + entry.fileName : entry.fileName;
        text += "#EXTINF:-1," + title + "\n" + path + "\n";
        ++result.songs;
    };
    std::set<std::string, std::less<>> named;
    for (const SongRow& row : rows) {
        const std::optional<DownloadRecord::Entry> entry = record.FindPresent(SongKey(row));
        if (!entry) continue;
        named.insert(entry->shareId);
        name(*entry, LineOf(codepage::Utf8FromGbk(row.name)));
    }
    if (!uid.empty()) {
        // In the feed's order as far as the record knows it: newest first, then the songs
        // whose time it does not know.
        std::vector<DownloadRecord::Entry> others = record.SongsOf(uid);
        std::stable_sort(others.begin(), others.end(), [](const auto& a, const auto& b) {
            return a.posted.value_or(INT64_MIN) > b.posted.value_or(INT64_MIN);
        });
        for (const bool gone : {false, true}) {
            for (const DownloadRecord::Entry& entry : others) {
                if (entry.missingSince.has_value() != gone || named.contains(entry.shareId) ||
                    record.PresenceOf(entry) == DownloadRecord::Presence::Missing) {
                    continue;
                }
                named.insert(entry.shareId);
                name(entry, LineOf(fs::path(entry.fileName).stem().string()));
            }
        }
    }
    // In a folder a media server or another account may share: a link at the name is never
    // written through, and the playlist is as readable as the songs it names.
    result.error =
        files::PutFile(result.file, text, {.link = files::LinkAtName::Replace, .newMode = 0666});
    return result;
}

}  // namespace backup
