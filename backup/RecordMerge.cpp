/*
 * Builds the merged songs in two passes over `file`, which it takes by value and returns changed.
 * The first pass adds entries from `mine` that the file does not name or contradict. The second
 * replays this writer's puts, oldest generation first, so a later put overrides an earlier one.
 * Throughout, `entries` and `owners` change together, so each file name keeps pointing at one
 * share id.
 */
#include "backup/RecordMerge.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace backup {

RecordSongs MergeRecordSongs(RecordSongs file, const RecordEntries& mine,
                             const std::map<std::string, std::uint64_t, std::less<>>& putHere) {
    using Entry = DownloadRecord::Entry;
    auto& entries = file.entries;
    auto& owners = file.owners;
    for (const auto& [shareId, entry] : mine) {
        // Put share ids are skipped here because the second pass adds them in their order.
        if (putHere.contains(shareId) || entries.contains(shareId) ||
            owners.contains(entry.fileName)) {
            continue;
        }
        owners.emplace(entry.fileName, shareId);
        entries.emplace(shareId, entry);
    }
    std::vector<std::pair<std::uint64_t, const Entry*>> puts;
    for (const auto& [shareId, generation] : putHere) {
        // A song whose file a later put of this writer's took is gone from the record.
        if (const auto own = mine.find(shareId); own != mine.end()) {
            puts.emplace_back(generation, &own->second);
        }
    }
    // Pairs sort by generation first, so puts replay as made: with generations 7 and 3, put 3 goes
    // first and put 7 ends up holding its file name.
    std::sort(puts.begin(), puts.end());
    for (const auto& [generation, entry] : puts) {
        // The id's old file name is released first, so `owners` never keeps a name this entry no
        // longer holds.
        if (const auto earlier = entries.find(entry->shareId); earlier != entries.end()) {
            owners.erase(earlier->second.fileName);
        }
        if (const auto owner = owners.find(entry->fileName);
            owner != owners.end() && owner->second != entry->shareId) {
            // Another song that owns this file name loses its whole entry, not just the name.
            entries.erase(owner->second);
            owners.erase(owner);
        }
        owners.insert_or_assign(entry->fileName, entry->shareId);
        entries.insert_or_assign(entry->shareId, *entry);
    }
    return file;
}

}  // namespace backup
