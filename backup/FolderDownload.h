#pragma once

#include <filesystem>
#include <functional>
#include <stop_token>
#include <system_error>
#include <vector>

#include "backup/DownloadSummary.h"
#include "backup/SongDownloadRun.h"
#include "backup/SongList.h"
#include "text/core/Text.h"

// The download of a song list into a folder, the folder made first.
namespace backup {

// What a download did.
struct DownloadReport {
    int downloaded = 0;  // fetched in this run
    int present = 0;     // already in the folder, as its record says
    int failed = 0;
    int changed = 0;   // of the present ones, changed by the user since written, and kept
    int untagged = 0;  // of the downloaded ones, kept without tags
    // Songs of the user (SongDownloadRun::Options::walked) gone from the service, whose files the
    // folder keeps: marked by this run or an earlier one. Their file names (GBK) in goneSongs.
    int gone = 0;
    std::vector<Text> goneSongs;
    int newlyGone = 0;  // of those, the songs this run found gone
    // Why the folder's record could not be saved (GBK), which fails the download; empty when
    // it was.
    Text recordProblem;
    // What was wrong with the record the folder held, set aside to start afresh (GBK); empty
    // when it was usable or absent.
    Text recordSetAside;
    // Why the folder's cover could not be written (GBK), which the summary adds and which fails
    // nothing; empty when it was, or was not to be.
    Text coverProblem;
    // Why the folder could not be made (GBK), which fails the download; empty when it was, or
    // when nothing was to be written into it.
    Text folderProblem;
    // The last status the download gave (GBK): its result line (ResultLine), the stop line after
    // a stop (StopLine), or why the folder could not be made.
    Text summary;
};

// Why the download folder or its record could not be written, for a status bar (GBK).
Text WriteProblem(const std::error_code& error);

struct FolderDownload {
    // Where the songs go, made when missing and a song is to be written; empty: no folder could
    // be found for them.
    std::filesystem::path folder;
    // The run's options; `status` is also told why the folder could not be made, and the
    // summary ("下载结束：..." or "已停止：...") when the run has ended.
    SongDownloadRun::Options run;
    // Called once the folder is there, before the run; false (after a stop) ends the download
    // at once. Empty: the run starts at once.
    std::function<bool(std::stop_token)> ready;
    // What the list lacks of the user's songs, which the result line names.
    Unlisted unlisted;
};

// Makes the folder and runs SongDownloadRun over `songs`. A folder that cannot be made fails
// every row the run was to download ("下载失败"), each told to the events' onSongEnded with the
// reason, which is also the status. A folder not there is made only for a song to write: rows
// none of which has a link fail as the run fails them, with no folder made. After a stop no song is
// reported any more, only the stop line. Blocks the calling thread, which must have a component
// apartment.
DownloadReport DownloadSongs(const FolderDownload& download, SongList& songs, std::stop_token stop);

}  // namespace backup
