#pragma once

#include <string_view>
#include <system_error>

#include "backup/DownloadRecord.h"
#include "text/core/Text.h"

namespace backup {

// The file name music players and media servers look for as a folder's picture, after what
// `image` holds: "cover.jpg" for JPEG, "cover.png" for PNG; empty for anything else.
std::string_view CoverFileName(const ByteSet& image);

// Puts `avatar` as the cover of the record's folder, for the user `uid` alone: only while the
// record names no other user (DownloadRecord::Uids) and `avatar` is JPEG or PNG. A file at the
// cover's name is replaced only when the record says the program left it as it stands (the user's
// cover::fileName, size and time), or when it is a symbolic link (which gives way, what it leads
// to never written); any other file there is the user's and stays. A cover of the program's
// under the other name (an avatar that changed from JPEG to PNG) is removed once the new one is
// written, again only as the program left it. The record (not saved here) then keeps the cover
// as written. Returns why the cover could not be written; nothing when it was, was there already
// or had nothing to be. The caller holds the folder for the run (files::FolderLock).
std::error_code PutFolderCover(DownloadRecord& record, std::string_view uid, const ByteSet& avatar);

}  // namespace backup
