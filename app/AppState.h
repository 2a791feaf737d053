#pragma once

#include <memory>
#include <vector>

#include "backup/SongList.h"
#include "backup/SongWalk.h"
#include "json/JsonDocument.h"
#include "text/core/Text.h"

namespace app {

// What the lookup, the walk and the download share. Only the one action that runs at a time
// touches it (Application hands it from one to the next under its lock), so it needs no lock of
// its own; the song list has one, for the front ends that read it meanwhile.
struct AppState {
    int SongCount = 0;   // the looked-up user's published songs
    int PageCursor = 0;  // the next feed page the walk fetches
    int LastPage = 0;    // the last feed page the walk fetches
    // The feed pages before PageCursor the walks since the lookup could not read, ascending: the
    // next walk reads them first.
    std::vector<backup::FailedPage> UnreadPages;
    // A walk since the lookup came to a page without songs (at PageCursor): the feed ends there.
    bool FeedEnded = false;
    Text PageText;  // the JSON text of the last fetched feed page
    // The last parsed feed page; null after ReleaseGlobals.
    std::unique_ptr<JsonDocument> FeedDocument = std::make_unique<JsonDocument>();
    // The songs the walks listed: the walk appends, the download reads and updates them. Never
    // null; shared with the front ends that show it.
    std::shared_ptr<backup::SongList> Songs = std::make_shared<backup::SongList>();
};

}  // namespace app
