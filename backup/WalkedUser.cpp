/*
 * Records what one user's walks found in a download record: NoteWalk stores the nickname and,
 * after a full walk, the walk time, then sets or clears each of the user's songs' gone mark by
 * whether its key was listed, returning the marked songs the record does not find missing from the
 * folder. GoneAfterWalk runs NoteWalk on a record peeked from a folder, with the date and time
 * that Today and NowNs give. KeysOfUser builds the listed keys from rows.
 */
#include "backup/WalkedUser.h"

#include <chrono>
#include <optional>

#include <QDate>

#include "backup/SongKey.h"

namespace backup {

std::vector<DownloadRecord::Entry> NoteWalk(DownloadRecord& record, const WalkedUser& walked,
                                            const std::set<std::string, std::less<>>& listed,
                                            std::string_view today, std::int64_t nowNs) {
    // A user the record does not hold yet starts from a default state.
    DownloadRecord::UserState state = record.User(walked.uid).value_or(DownloadRecord::UserState{});
    if (!walked.nickname.empty()) state.nickname = walked.nickname;
    if (walked.readAll) state.lastFullWalkNs = nowNs;
    static_cast<void>(record.PutUser(walked.uid, std::move(state)));
    std::vector<DownloadRecord::Entry> gone;
    for (DownloadRecord::Entry entry : record.SongsOf(walked.uid)) {
        const bool isListed = listed.contains(entry.shareId);
        std::optional<std::string> mark = entry.missingSince;
        // A listed song loses its mark; an unlisted one gains today's date only after a full walk,
        // so a partial walk never marks a song, and an earlier date stays.
        if (isListed) {
            mark.reset();
        } else if (walked.readAll && !mark) {
            mark = std::string(today);
        }
        // Only a changed mark is written back, so untouched entries are not put again.
        if (mark != entry.missingSince) {
            entry.missingSince = std::move(mark);
            static_cast<void>(record.Put(entry));
        }
        // This checks the mark after the update, so a song marked by an earlier walk counts even
        // when this walk was partial.
        if (entry.missingSince && record.PresenceOf(entry) != DownloadRecord::Presence::Missing) {
            gone.push_back(std::move(entry));
        }
    }
    return gone;
}

std::vector<DownloadRecord::Entry> GoneAfterWalk(const std::filesystem::path& folder,
                                                 const WalkedUser& walked,
                                                 const std::set<std::string, std::less<>>& listed) {
    // The record as read, noted in memory and never saved.
    DownloadRecord record = DownloadRecord::Peek(folder);
    return NoteWalk(record, walked, listed, Today(), NowNs());
}

std::set<std::string, std::less<>> KeysOfUser(const std::vector<SongRow>& rows,
                                              std::string_view uid) {
    std::set<std::string, std::less<>> keys;
    for (const SongRow& row : rows) {
        if (row.user && row.user->uid == uid) keys.insert(SongKey(row));
    }
    return keys;
}

std::string Today() { return QDate::currentDate().toString(Qt::ISODate).toStdString(); }

std::int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace backup
