#pragma once

#include <span>

#include "backup/SyncNotice.h"

namespace cli {

// After a sync: a desktop notice of the users' new songs and the songs gone from the service
// (backup::SyncNoticeOf), as the program "karaoke-downloader" with its icon, through the
// desktop's notification service. Nothing is sent when no user has a change. True when the
// notice was delivered; false too when there was nothing to say, no session bus or no
// notification service: never an error, never a message, and at most notify::kNoticeTimeout
// spent once the bus is reached. Needs no QCoreApplication; blocks the calling thread.
bool NotifyNewSongs(std::span<const backup::UserChanges> users);

}  // namespace cli
