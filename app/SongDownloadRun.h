#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "app/Application.h"
#include "app/SongFileNames.h"
#include "platform/files/DownloadRecord.h"
#include "platform/net/ConnectionPool.h"

namespace app {

// A row of the song list as the download takes it.
struct ListedRow {
    Text title;        // GBK, as listed
    std::string link;  // the media address, as listed
    SongDetails details;
};

// One run of the download over a folder: every distinct link fetched once, up to `jobs` at once,
// each song resumed from its kept partial file, tagged, recorded in the folder's record, and
// skipped when the record says it is there already. Files the program did not write are never
// replaced. Rows are marked in the window as their songs end.
class SongDownloadRun {
public:
    struct Options {
        RequestSettings requests;
        std::shared_ptr<const net::ConnectionPool> pool;
        int jobs = 4;
        bool fetchAgain = false;
        // Tags written into each song, its singer and cover those of the user its row was
        // listed for (ListedRow::details.user).
        bool writeTags = false;
        DownloadEvents events;
    };
    struct Result {
        int downloaded = 0;
        int present = 0;
        int failed = 0;
    };

    // `window` must outlive the run; `folder` exists.
    SongDownloadRun(ui::WindowOps& window, std::filesystem::path folder, Options options);

    // Runs the download over `rows` (row i of the list is rows[i]); returns when every song has
    // ended or, after a stop, as soon as the transfers under way are aborted (their partial files
    // are kept; rows not reached keep their state).
    Result Run(const std::vector<ListedRow>& rows, std::stop_token stop);

private:
    struct Song;
    struct Outcome {
        SongEnd end = SongEnd::Failed;
        Text reason;    // GBK, when failed
        Text untagged;  // GBK, when downloaded without tags
    };

    Outcome Fetch(Song& song, std::stop_token stop);
    // The file name the song may be written under, after what stands in the folder: a file of
    // the record's for another song, or one the record does not list, makes it take another
    // name; a file of the song's own size the record does not list is adopted (`adopted`).
    std::string NameInFolder(Song& song, bool* adopted, bool* replace, std::stop_token stop);
    void Ended(const Song& song, const Outcome& outcome);

    ui::WindowOps& window_;
    const std::filesystem::path folder_;
    const Options options_;
    files::DownloadRecord record_;

    std::mutex mutex_;  // guards what follows, and serialises the events
    SongFileNames names_;
    Result result_;
    int rowsEnded_ = 0;
    int rowCount_ = 0;
};

}  // namespace app
