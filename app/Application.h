#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "app/AppState.h"
#include "app/WindowOps.h"
#include "backup/AvatarFetch.h"
#include "backup/DownloadEvents.h"
#include "backup/DownloadSummary.h"
#include "backup/FolderDownload.h"
#include "backup/RequestRetry.h"
#include "backup/ServiceRequests.h"
#include "backup/SongWalk.h"
#include "backup/UserLookup.h"
#include "backup/WalkFetcher.h"
#include "backup/WalkedUser.h"
#include "text/core/Text.h"

namespace app {

struct ApplicationConfig {
    // The service's web host ("host" or "host:port"); its addresses are "https://" + host + ....
    // The shipped program passes DefaultServiceHost().
    std::string serviceHost;
    // The folder the download folder "K歌歌曲" is made in; omitted: the program's own folder.
    std::optional<std::filesystem::path> programDirectory;
    // The folder the songs are written into, made when missing; omitted: "K歌歌曲" in
    // programDirectory when that folder is writable, else in musicDirectory.
    std::optional<std::filesystem::path> downloadFolder;
    // The user's music folder, for a program installed where it cannot write.
    std::optional<std::filesystem::path> musicDirectory;
    // Called on a worker when the lookup found the user (the UID as typed, UTF-8), and on the
    // window's thread when the operator chose a download folder; empty ones are not called.
    std::function<void(const std::string& uid)> userFound;
    std::function<void(const std::filesystem::path& folder)> folderChosen;
    backup::DownloadEvents downloadEvents;
    // Bounds and retries of every request to the service.
    backup::RequestSettings requests;
    // Requests to the service at once, in the walk and the download (within settings::ClampJobs).
    int jobs = 4;
    // Title, singer, cover, date and address written into every downloaded song.
    bool writeTags = true;
    // Each song file's modification time is the time its song was posted.
    bool postedTimes = true;
    // A folder of one user's songs gets the user's avatar as "cover.jpg"/"cover.png".
    bool writeCover = true;
    // Beside every song, its info file: what the service said of it (backup::SongInfoFile).
    bool writeInfo = false;
    // Every song fetched again, also those the folder's record has.
    bool fetchAgain = false;
    // The walk takes the address of a song whose file the download folder holds from the
    // folder's record, instead of its play page (unless fetchAgain).
    bool linksFromRecord = true;
    // After a download, "<nickname>.m3u8" in the folder lists the user's songs there.
    bool playlist = false;
    // The subscriptions file (backup/Subscriptions.h) the check box "定期备份此用户" edits; empty:
    // none, and the box stays off.
    std::filesystem::path subscriptionsFile;
    // Every walk reads all of the feed's pages, also where the download folder's record would
    // let it stop early (backup::CatchUp).
    bool fullWalk = false;
};

// The downloader's logic behind the main window: the user lookup, the song-list walk, the
// download and the list's context menu, with the global state they share. It speaks to the
// window only through ui::WindowOps, so any front end that realises those operations drives it.
//
// Threads: every On... handler, Shutdown and the destructor run on the window's thread (the
// thread that owns the WindowOps). The lookup, the walk and the download each run on a worker
// thread of their own, and the lookup's avatar on one more, so the window's thread never waits on
// the network.
//
// One click does what the button needs: "解析歌曲" looks the user in the UID box up first when
// no lookup was made for that UID (or its list was walked to the end, so the walk updates it
// from fresh counts), and "下载歌曲" looks up and walks first when the last lookup was not of
// that UID, and walks first when its walks have left feed pages unread. The list is one user's: a
// lookup that finds another user than the one whose songs it holds clears it.
//
// One action at a time: while one runs, the UID box is read-only, the other two action buttons
// are disabled and the running action's button reads "停止": clicking it stops the action at
// once (its requests and transfers aborted). Everything is restored when the action ends.
class Application {
public:
    // `window` is not owned and must outlive this object.
    Application(ui::WindowOps& window, ApplicationConfig config);
    // Shutdown, waits for the worker to end (its requests are aborted and bounded), then
    // ReleaseGlobals.
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // "如何获取UID": the help window, modal.
    void OnHowToGetUidClicked();
    // "查询用户": checks the UID, then on a worker fetches page 1 of the feed, shows the nickname
    // and prepares PageCursor, SongCount and LastPage for the walk. The avatar follows on a
    // thread of its own, so the walk can start while it is on its way (with one request at a
    // time, jobs 1, the lookup waits for it); the download waits for it before tagging. While
    // the lookup runs: stops it.
    void OnQueryUserClicked();
    // "解析歌曲": starts the walk (CollectSongs), the lookup first when needed, when the UID box
    // holds kUidBytes; while they run: stops them.
    void OnParseSongsClicked();
    // "下载歌曲": starts the download (DownloadSongs) of the list when it holds the songs of the
    // UID in the box, after a walk of the feed pages its walks have not read yet (those that
    // failed, those a stop left); else the lookup (when needed) and the walk first, when the
    // UID is one a lookup takes. While they run: stops them.
    void OnDownloadSongsClicked();
    // A right click on the song list: the popup menu, when a row is selected. With one row
    // selected, it holds "播放" and "打开所在文件夹" when the row's song is in the download folder
    // (its record says so), "重新下载" when its download failed.
    void OnSongListRightClicked();
    // "播放", and a double click on a row: the selected row's song file to the desktop, which
    // plays it, when the song is in the download folder.
    void OnPlaySelected();
    // "打开所在文件夹": the folder holding the selected row's song file to the desktop.
    void OnOpenContainingFolderSelected();
    // "重新下载": the selected row's song downloaded again (a run of that row), when its
    // download failed.
    void OnDownloadAgainSelected();
    // "打开音乐链接": the selected row's link to the browser, when it is an http(s) address.
    void OnOpenMusicLinkSelected();
    // "复制音乐链接": the selected row's link to the clipboard.
    void OnCopyMusicLinkSelected();
    // "下载选中歌曲": downloads the selected rows only, as "下载歌曲" runs (its button stops it);
    // the other rows keep their state.
    void OnDownloadSelectedSongsSelected();
    // A click on the folder box: a folder chooser; the folder chosen is shown, used by the next
    // downloads and passed to folderChosen. Ignored while an action runs.
    void OnFolderBoxClicked();
    // A right click on the folder box: its popup menu, when the download folder is there.
    void OnFolderBoxRightClicked();
    // "打开文件夹": the download folder to the desktop.
    void OnOpenFolderSelected();
    // "定期备份此用户", checked or cleared by the operator: subscribes or unsubscribes the user
    // the last lookup found. A file that cannot be written is named in a message, and the box
    // goes back. The box is on only while a lookup's user is shown: checked when the user is
    // subscribed.
    void OnSubscribeClicked();

    // Ends the running worker and the avatar's fetch: asks them to stop (a download's transfer
    // is aborted, its partial file kept for the next run to resume) and waits for them at most
    // `grace`. Afterwards no action starts any more. True when neither is left; false when one has
    // not ended within `grace` (every request of the walk, the download and the avatar is aborted
    // by the stop, so this is a safety net: the walk writes no file, so ending the process then
    // loses nothing). Close the window's operations first, so a worker waiting for the window is
    // released.
    bool Shutdown(std::chrono::milliseconds grace = std::chrono::milliseconds(900));

    // Ends FeedDocument and empties PageText; the destructor calls it. Idempotent; only when no
    // action runs.
    void ReleaseGlobals();

    // The folder the next download will use: the one chosen, configured, or the default.
    std::filesystem::path NextDownloadFolder() const { return DownloadFolder(); }

    // Whether an action (lookup, walk or download) is running. Any thread.
    bool IsBusy() const;
    // Whether the last lookup's avatar is still on its way. Any thread.
    bool AvatarPending() const;

    // Blocks until no action runs or
    // `interrupt` is triggered; true in the first case. Not on the window's thread of a window
    // whose operations wait for that thread (the worker would wait for it in turn).
    bool WaitUntilIdle(std::stop_token interrupt = {}) const;

    // The shared state, for reading while no action runs.
    const AppState& State() const { return state_; }
    // The song list, for reading from any thread at any time (and for showing it).
    const std::shared_ptr<backup::SongList>& Songs() const { return state_.Songs; }
    // The last action's results, for reading while no action runs.
    backup::LookupOutcome LastLookup() const { return lookup_; }
    // Why the service could not be used, GBK; empty unless the lookup was Unreachable.
    const Text& LastLookupProblem() const { return lookupProblem_; }
    // Whether the service refused its certificate (the lookup was Unreachable for that).
    bool LastLookupCertificateFailed() const { return lookupCertificateFailed_; }
    const backup::WalkReport& LastWalk() const { return walk_; }
    const backup::DownloadReport& LastDownload() const { return download_; }

private:
    enum class Action { None, Lookup, Walk, Download };
    // What one click runs, in this order; each step only when the one before it went through.
    struct Steps {
        bool lookUp = false;
        bool walk = false;
        bool download = false;
        // The rows the download takes; nullopt: every row.
        std::optional<std::vector<int>> rows;
    };

    // Stops `action` when it is the one running; true then (the click is used up).
    bool StopIfRunning(Action action);
    // Starts `steps` on a worker as `action` (its button stops them all) when no action runs
    // and Shutdown has not begun.
    void StartWorker(Action action, Steps steps);
    // On the worker.
    void RunSteps(const Steps& steps, std::stop_token stop);
    // Reads the UID box as the operator may fill it (a UID, or a page's address or share
    // message holding "uid="): the box then shows the UID alone. False, with the problem
    // shown, when what it holds names no UID. On the window's thread.
    bool TakeUidFromBox();
    // Whether a walk of `uid` (GBK, as typed) needs a lookup first: none found that user last,
    // or a walk since has gone through its pages (the next one updates from fresh counts).
    bool NeedsLookup(const Text& uid) const;
    void EndAction();
    // The check box "定期备份此用户" for the user `uid` (UTF-8; empty: none, the box off).
    void ShowSubscription(const std::string& uid);
    // When the user `uid` (UTF-8) was last backed up into the download folder, for the status
    // bar: "上次备份：2026-12-01 10:30" or "尚未备份到此文件夹".
    Text LastBackupText(const std::string& uid) const;
    // The controls while `running` runs, or as they are when nothing does (Action::None).
    void ShowRunning(Action running);
    void LookUpUser(std::stop_token stop);

    // Shows what the lookup found of the user and starts fetching the avatar, which must be
    // in the window by the lookup's avatarDeadline.
    void ShowUserInfo(const backup::UserLookup& found);
    void StartAvatarFetch(Text address, backup::Retrier::Clock::time_point until);
    // Stops the avatar's fetch, if any, and waits for its thread.
    void EndAvatarFetch();
    // Waits until the avatar's fetch has ended; false when `stop` came first.
    bool AwaitAvatar(std::stop_token stop) const;
    void CollectSongs(std::stop_token stop);
    void DownloadSongs(const std::optional<std::vector<int>>& rows, std::stop_token stop);
    // Whether the walks since the last lookup read every page of its user's feed, or caught up
    // with the download folder's record.
    bool ListedThrough() const;
    // The user of the list and how far its walks read, for the download to note in the folder's
    // record; nullopt when the list is not the last looked-up user's.
    std::optional<backup::WalkedUser> Walked() const;
    // What the list lacks of the last looked-up user's songs, as the walks since the lookup left
    // it; nothing when the list is another user's.
    backup::Unlisted ListGaps() const;
    // Sets each row with a link to what the download folder holds now: "已下载" when the
    // folder's record has its song there, else "等待下载".
    void ShowRowsInFolder();
    // Writes the list's playlist in `folder`; what it did, for the status bar (GBK).
    Text WriteListPlaylist(const std::filesystem::path& folder);
    // The link of the song list's selected row (empty when the list lacks the row); nullopt
    // when no row is selected.
    std::optional<Text> SelectedLink();
    // A path as the window's operations take it.
    static Text GbkPath(const std::filesystem::path& path);
    // The one selected row of the song list; nullopt when none or several are.
    std::optional<int> SingleSelectedRow();
    // The file of row `row`'s song in the download folder, as the folder's record names it;
    // nullopt when the song is not there.
    std::optional<std::filesystem::path> SongFile(int row) const;
    // Whether row `row`'s download failed ("下载失败").
    bool DownloadFailed(int row) const;
    // The folder the songs go into: the one chosen, configured, or the default.
    std::filesystem::path DownloadFolder() const;

    ui::WindowOps& window_;
    const ApplicationConfig config_;
    AppState state_;

    mutable std::mutex mutex_;
    mutable std::condition_variable_any idle_;
    Action running_ = Action::None;
    bool shuttingDown_ = false;
    std::jthread worker_;
    // The avatar's fetch: started by a lookup, stopped by the next one. It writes the avatar of
    // that lookup's user, which is read only once avatarPending_ is false.
    bool avatarPending_ = false;
    std::unique_ptr<backup::AvatarFetch> avatarFetch_;

    backup::ServiceClient client_;
    // The folder the operator chose in this session; none chosen yet when empty.
    std::filesystem::path chosenFolder_;
    // Page 1 of the feed as the last lookup read it, for the walk that follows.
    struct LookupPage {
        Text uid;  // GBK, as typed
        backup::FeedPageSongs songs;
    };
    std::optional<LookupPage> lookupPage_;
    // The last looked-up user, for the rows its walks list; null before the first lookup.
    std::shared_ptr<backup::SongUser> user_;
    // The UID (GBK, as typed) the last lookup found the user of; empty when it found none.
    Text foundUid_;
    // The UID whose songs the list holds: the last one a lookup found.
    Text listUid_;
    // A walk since the last lookup went through its pages without a stop.
    bool walkedThrough_ = false;
    // The user the check box "定期备份此用户" stands for (UTF-8); empty while none. Guarded by
    // mutex_: the lookup's worker sets it, the window's thread reads it.
    std::string subscribableUid_;
    // A walk since the last lookup caught up with the download folder's record, which holds the
    // user's other songs: `recorded_` of them (backup::WalkReport).
    bool caughtUp_ = false;
    int recorded_ = 0;

    backup::LookupOutcome lookup_ = backup::LookupOutcome::NotRun;
    Text lookupProblem_;
    bool lookupCertificateFailed_ = false;
    backup::WalkReport walk_;
    backup::DownloadReport download_;
};

}  // namespace app
