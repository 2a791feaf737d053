#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "backup/DownloadRecord.h"

namespace backup {

using RecordEntries = std::map<std::string, DownloadRecord::Entry, std::less<>>;  // by share id

// The songs of a download record: entries by share id, and the file name each owns.
struct RecordSongs {
    RecordEntries entries;
    std::map<std::string, std::string, std::less<>> owners;  // file name -> share id
};

// Which entries win when another writer changed the record file since this one read it: the
// file's songs, then those only this writer knew (`mine`) where nothing in the file contradicts
// them (neither their share id nor their file name is there), then this writer's own puts
// (`putHere`: share id -> the generation of its last put) in the order they were made, each
// taking its file name from any other song. A song of `putHere` that `mine` no longer holds (a
// later put took its file) stays out. Pure: no file is read.
RecordSongs MergeRecordSongs(RecordSongs file, const RecordEntries& mine,
                             const std::map<std::string, std::uint64_t, std::less<>>& putHere);

}  // namespace backup
