/*
 * Reads, without changing them, the download records of a download folder's sub-folders to find
 * what they keep of one user, and formats record times for display. A directory error ends the
 * scan quietly and keeps what was found so far.
 */
#include "backup/BackupState.h"

#include <system_error>

#include <QDateTime>

namespace backup {

namespace fs = std::filesystem;

std::optional<DownloadRecord::UserState> UserStateByUser(const fs::path& downloadFolder,
                                                         std::string_view uid) {
    // For uid 123 this matches the folder name "123" and any name ending in " (123)".
    const std::string ending = " (" + std::string(uid) + ")";
    std::optional<DownloadRecord::UserState> latest;
    std::error_code error;
    for (fs::directory_iterator it(downloadFolder, error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name != uid && !name.ends_with(ending)) continue;
        std::error_code kind;
        if (!it->is_directory(kind)) continue;
        const std::optional<DownloadRecord::UserState> state =
            DownloadRecord::Peek(it->path()).User(uid);
        // An optional without a value compares below any set value, so a folder that has a backup
        // time wins over one that has none.
        if (state && (!latest || state->lastBackupNs > latest->lastBackupNs)) latest = state;
    }
    return latest;
}

std::string LocalMinuteText(std::int64_t ns) {
    // Nanoseconds are cut to milliseconds for Qt; toString then formats the result in the local
    // time zone.
    return QDateTime::fromMSecsSinceEpoch(ns / 1'000'000)
        .toString(QStringLiteral("yyyy-MM-dd HH:mm"))
        .toStdString();
}

}  // namespace backup
