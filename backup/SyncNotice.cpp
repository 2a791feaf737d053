/*
 * Builds the desktop notice for a sync round in GBK: the users with a change are counted and
 * summed, and the first kUsersNamed of them get a line each.
 */
#include "backup/SyncNotice.h"

#include <algorithm>
#include <vector>

#include "platform/codepage/CodePage.h"
#include "text/core/TextOps.h"

namespace backup {
namespace {

Text NewSongsText(long long count) { return "新歌 "_gbk + text::FromInt(count) + " 首"_gbk; }

Text GoneSongsText(long long count) {
    return "服务器上已不存在 "_gbk + text::FromInt(count) + " 首"_gbk;
}

// "nickname：新歌 3 首，服务器上已不存在 1 首", each part only when it counts something.
Text UserLine(const UserChanges& user) {
    std::vector<Text> parts;
    if (user.newSongs > 0) parts.push_back(NewSongsText(user.newSongs));
    if (user.goneSongs > 0) parts.push_back(GoneSongsText(user.goneSongs));
    return (user.nickname.empty() ? user.uid : user.nickname) + "："_gbk +
           text::Join(parts, "，"_gbk);
}

}  // namespace

std::optional<SyncNotice> SyncNoticeOf(std::span<const UserChanges> users) {
    long long newSongs = 0;
    long long goneSongs = 0;
    std::vector<Text> lines;
    std::size_t changedUsers = 0;
    for (const UserChanges& user : users) {
        // A user with no new and no gone songs adds nothing, and any negative count is taken as
        // zero in the sums.
        if (user.newSongs <= 0 && user.goneSongs <= 0) continue;
        newSongs += std::max(user.newSongs, 0);
        goneSongs += std::max(user.goneSongs, 0);
        // The counter counts every changed user, even past the limit. With 7 such users, 5 lines
        // are written and the closing line says "等 7 位用户", which is the total, not the remainder.
        if (++changedUsers <= kUsersNamed) lines.push_back(UserLine(user));
    }
    if (changedUsers == 0) return std::nullopt;
    if (changedUsers > kUsersNamed) {
        lines.push_back("等 "_gbk + text::FromInt(static_cast<long long>(changedUsers)) +
                        " 位用户"_gbk);
    }
    // The gone-songs title appears only when no user has a new song; the "（保留在本地）" suffix joins
    // that branch alone.
    return SyncNotice{
        .title =
            newSongs > 0 ? NewSongsText(newSongs) : GoneSongsText(goneSongs) + "（保留在本地）"_gbk,
        .body = text::Join(lines, "\n"_gbk),
    };
}

}  // namespace backup
