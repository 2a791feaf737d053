#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "backup/DownloadRecord.h"

// What the download records say of a user's backups, for a front end to show; reads only.
namespace backup {

// What the record of the sub-folder `downloadFolder` gives `uid`'s songs by user
// (UserFolderName: "<nickname> (<uid>)" or "<uid>") keeps of the user; when several such folders
// know the user (the nickname changed), the one backed up last. nullopt when none knows the user.
// Records are read without being changed (DownloadRecord::Peek).
std::optional<DownloadRecord::UserState> UserStateByUser(
    const std::filesystem::path& downloadFolder, std::string_view uid);

// `ns` (nanoseconds since the Unix epoch) as the local time to the minute: "2026-12-01 10:30".
std::string LocalMinuteText(std::int64_t ns);

}  // namespace backup
