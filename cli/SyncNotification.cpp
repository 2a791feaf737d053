/*
 * Turns the users' changes into one desktop notice. SyncNoticeOf decides whether there is anything
 * to say, and its title and body are converted from GBK to UTF-8 before they are handed to
 * SendDesktopNotice.
 */
#include "cli/SyncNotification.h"

#include "platform/codepage/CodePage.h"
#include "platform/notify/DesktopNotice.h"

namespace cli {

bool NotifyNewSongs(std::span<const backup::UserChanges> users) {
    const std::optional<backup::SyncNotice> notice = backup::SyncNoticeOf(users);
    // No notice means nothing is sent, and false is returned.
    if (!notice) return false;
    // The desktop entry's name and its Icon= (packaging/karaoke-downloader.desktop).
    constexpr const char* kProgram = "karaoke-downloader";
    return notify::SendDesktopNotice({
        .appName = kProgram,
        .icon = kProgram,
        .desktopEntry = kProgram,
        .title = codepage::Utf8FromGbk(notice->title),
        .body = codepage::Utf8FromGbk(notice->body),
    });
}

}  // namespace cli
