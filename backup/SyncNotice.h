#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "text/core/Text.h"

// What a desktop notice says after subscribed users were backed up.
namespace backup {

// What one user's backup changed in the folder.
struct UserChanges {
    Text nickname;      // GBK; empty when not known (the UID stands for it then)
    Text uid;           // GBK
    int newSongs = 0;   // songs downloaded that the folder did not have
    int goneSongs = 0;  // songs the record holds that the service no longer lists
};

// A notice's two texts (GBK).
struct SyncNotice {
    Text title;
    Text body;  // one line a user, lines apart by "\n"
};

// How many users a notice names, at most.
inline constexpr std::size_t kUsersNamed = 5;

// The notice for `users`' backups: the title "新歌 N 首" (N over all users), or, when no user
// has a new song, "服务器上已不存在 G 首（保留在本地）"; the body a line for each user with a
// change, in the given order, "nickname：新歌 3 首，服务器上已不存在 1 首", beyond kUsersNamed
// users their count ("等 12 位用户"). Nothing when no user has a change.
std::optional<SyncNotice> SyncNoticeOf(std::span<const UserChanges> users);

}  // namespace backup
