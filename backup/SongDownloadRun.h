#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <system_error>
#include <vector>

#include "backup/DownloadEvents.h"
#include "backup/DownloadRecord.h"
#include "backup/RequestRetry.h"
#include "backup/SongFileNames.h"
#include "backup/SongList.h"
#include "backup/WalkedUser.h"
#include "platform/net/ConnectionPool.h"

namespace backup {

// One run of the download over a folder: every distinct link fetched once, up to `jobs` at once,
// each song resumed from its kept partial file, tagged, recorded in the folder's record, and
// skipped when the record says it is there already. A file the program did not write is never
// replaced unless it is adopted as the song (NameFor), and neither is one it wrote that has been
// changed since (another size or modification time than recorded): that song counts as present,
// "已下载（已改动，保留）", even when fetchAgain asks for every song. The song list shows each
// song's progress and how it ended.
//
// One run at a time writes a folder: a run holds the folder's lock (files::FolderLock) from
// before it reads the record until it has saved it last, and a run that finds the lock held
// waits, saying so through `status` and DownloadEvents::onFolderWait.
class SongDownloadRun {
public:
    struct Options {
        RequestSettings requests;
        std::shared_ptr<const net::ConnectionPool> pool;
        int jobs = 4;
        // Fetches again the songs the folder holds as the program wrote them (never those
        // changed since).
        bool fetchAgain = false;
        // The rows to download (indices, ascending); the others are left as they are. nullopt:
        // every row the list holds when the run starts.
        std::optional<std::vector<int>> rows;
        // Tags written into each song, its singer and cover those of the user its row was
        // listed for (SongRow::user).
        bool writeTags = false;
        // Each song file written, and each found as the program wrote it, gets the time its song
        // was posted (SongRow::posted, when known) as its modification time; the record keeps
        // the time as set.
        bool postedTimes = false;
        // The folder gets the avatar of the walked user (SongRow::user of that user's rows, which
        // must have been fetched) as its cover (PutFolderCover) when a run ends unstopped.
        bool writeCover = false;
        // Each song's info file beside it (SongInfoFile.h): written for a song downloaded before
        // the record vouches for it (replacing only a link or the program's own info file of
        // the song), and for a song found present that has none (nothing or a link there).
        bool writeInfo = false;
        DownloadEvents events;
        // What a status bar says meanwhile (GBK): the wait for the folder, then "下载中 n/m" as
        // songs end. Called like the events; empty: not called.
        std::function<void(const Text&)> status;
        // The user whose walks listed the rows: the run notes in the record what they found
        // (NoteWalk, the listed keys those of the list's rows of that user) and, when it ends
        // without a stop, when the user was last backed up. nullopt: neither.
        std::optional<WalkedUser> walked;
    };
    struct Result {
        int downloaded = 0;
        int present = 0;
        int failed = 0;
        int untagged = 0;  // of the rows downloaded, those whose song was kept without tags
        int changed = 0;   // of the rows present, those whose file the user changed (kept)
        // Why the record could not be saved at the run's end; the songs it lacks are on disk,
        // and the next run adopts them. Empty when it was saved.
        std::error_code recordError;
        // What was wrong with the record the run found, which it set aside to start afresh
        // (UTF-8, DownloadRecord::Load's problem); empty when it was usable or absent.
        std::string recordSetAside;
        // Why the folder's lock could not be taken, so that the run went on without it; empty
        // when it held the lock.
        std::error_code lockError;
        // The songs of Options::walked the record marks gone from the service, whose files the
        // folder keeps (NoteWalk).
        std::vector<DownloadRecord::Entry> gone;
        // Of those, the songs this run found gone (an earlier run had not marked them).
        int newlyGone = 0;
        // Why the folder's cover could not be written; empty when it was, or was not to be.
        std::error_code coverError;
    };

    // The rows a run with `options` downloads from a list of `listSize` rows: ascending, each once,
    // those out of range dropped.
    static std::vector<int> RowsToDownload(const Options& options, int listSize);

    // `folder` exists.
    SongDownloadRun(std::filesystem::path folder, Options options);

    // Runs the download over the rows `songs` holds when it starts, writing their progress and
    // end into it; returns when every song has ended or, after a stop, as soon as the transfers
    // under way are aborted (their rows read "已暂停 25%" where the next run continues from the
    // bytes kept, "已停止" where it starts over; rows not reached keep their state). It first
    // removes what writers that died left in the folder: kept partial files untouched for a
    // week and, when it holds the folder's lock, temporaries (the tag rewrite's copies, the
    // record's and the side files') untouched for an hour. A stop while waiting for the folder's
    // lock returns at once, having changed nothing. Where the lock cannot be taken at all (a file
    // system without locks, something else at the lock file's name, a lock file this user may
    // not even read) the run says so through `status` and DownloadEvents::onFolderUnlocked and
    // goes on without it: the record's merge before each save keeps what another run wrote.
    Result Run(SongList& songs, std::stop_token stop);

private:
    struct Song;
    struct Outcome {
        SongEnd end = SongEnd::Failed;
        Text reason;    // GBK, when failed
        Text untagged;  // GBK, when downloaded without tags
        Text infoLack;  // GBK, why the song's info file was not written; else empty
    };

    Outcome Fetch(SongList& songs, Song& song, std::stop_token stop);
    // The file name the song is written under, after what stands in the folder (UseOfName): a
    // file of the record's for another song, or one the record does not list that is not the
    // song, makes it take another name; one that is the song is adopted (`adopted`). Empty when
    // every name tried is taken.
    std::string NameFor(Song& song, bool* adopted, bool* replace, std::stop_token stop);
    // What stands at `name` in the folder, and whose file the record says it is.
    NameInFolder Look(const std::string& name) const;
    // Records the regular file `name`, which the record does not list, as the song's when it is
    // the song: one the program tagged with the song's play page (of a song with a share id), or
    // one of the size the server announces. False (nothing recorded) when it is not.
    bool Adopt(const Song& song, const std::string& name, std::stop_token stop);
    // Writes the info file of `song`, in the folder under `name` (Options::writeInfo); `fresh`:
    // just downloaded, so an info file of the program's for it is out of date. Why none was
    // written, when one was due (GBK); else empty.
    Text WriteInfo(const Song& song, const std::string& name, bool fresh) const;
    void Ended(SongList& songs, const Song& song, const Outcome& outcome);
    void Status(const Text& text) const;
    // Puts the record in place after a song's entry changed.
    void SaveInPlace();
    // The record's entry of a song the run found there with the user of its row and the time it
    // was posted, when it lacks them (an older record's); saved with the run's end.
    void RecordUser(const Song& song);
    // Gives the file of a song the record holds as the program wrote it the song's posted time
    // (Options::postedTimes), and the record that time.
    void GivePostedTime(const Song& song);

    const std::filesystem::path folder_;
    const Options options_;
    backup::DownloadRecord record_;  // loaded once the folder's lock is held

    std::mutex mutex_;  // guards what follows, and serialises the events
    SongFileNames names_;
    Result result_;
    int rowsEnded_ = 0;
    int rowCount_ = 0;
};

}  // namespace backup
