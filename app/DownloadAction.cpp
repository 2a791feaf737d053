// The download behind "下载歌曲".
#include "app/Application.h"
#include "app/Controls.h"
#include "backup/DownloadRecord.h"
#include "backup/FolderDownload.h"
#include "backup/Playlist.h"
#include "backup/ReasonTexts.h"
#include "backup/SongKey.h"
#include "backup/UserFileNames.h"
#include "backup/UserLookup.h"
#include "backup/settings/Settings.h"
#include "platform/codepage/CodePage.h"
#include "platform/files/Directory.h"
#include "platform/files/RunDirectory.h"

namespace app {

// The path's narrow string is taken as UTF-8 and turned into GBK, the text the window's operations
// take and show.
Text Application::GbkPath(const std::filesystem::path& path) {
    return codepage::GbkFromUtf8(path.string());
}

void Application::OnDownloadSongsClicked() {
    // A click while the download runs only stops it; while the lookup or the walk runs, the click
    // does nothing.
    if (StopIfRunning(Action::Download) || IsBusy()) return;
    if (!TakeUidFromBox()) return;
    const Text uid = window_.EditText(controls::kUidBox);
    // The list holds this UID's songs, so no lookup is needed, and the walk runs first only when
    // ListedThrough is false. For example, with PageCursor 4, LastPage 6 and the feed not ended,
    // pages 4 to 6 are walked before the download.
    if (!foundUid_.empty() && uid == foundUid_) {
        // The list is this user's: the pages its walks have not read yet are read first.
        StartWorker(Action::Download, {.walk = !ListedThrough(), .download = true});
        return;
    }
    // The list is not this UID's songs: they are listed first.
    const Text refusal = backup::UidRefusal(uid);
    // A UID no lookup takes is refused with a message, and nothing starts.
    if (!refusal.empty()) {
        window_.ShowMessage(refusal);
        return;
    }
    // Here either no UID was found or the box holds another one, so the lookup, the walk and the
    // download run in that order. RunSteps goes on only while each step went through.
    StartWorker(Action::Download, {.lookUp = NeedsLookup(uid), .walk = true, .download = true});
}

std::filesystem::path Application::DownloadFolder() const {
    if (!chosenFolder_.empty()) return chosenFolder_;
    if (config_.downloadFolder) return *config_.downloadFolder;
    const std::filesystem::path programDirectory =
        config_.programDirectory.value_or(files::RunDirectory());
    // The program's folder is used when it is writable, or when no music folder was configured to
    // fall back on. With a read-only program folder and a music folder set, the songs go to the
    // music folder's "K歌歌曲". Without either folder, the result is empty.
    if (!programDirectory.empty() &&
        (files::IsWritableDirectory(programDirectory) || !config_.musicDirectory)) {
        return programDirectory / "K歌歌曲";
    }
    if (config_.musicDirectory) return *config_.musicDirectory / "K歌歌曲";
    return {};
}

void Application::OnFolderBoxClicked() {
    if (IsBusy()) return;
    // The chooser opens in the folder in use, or where it would be made.
    std::filesystem::path start = DownloadFolder();
    std::error_code error;
    // A folder not made yet opens the chooser at its parent. The error_code overload keeps
    // is_directory from throwing.
    if (!std::filesystem::is_directory(start, error)) start = start.parent_path();
    const std::optional<Text> chosen = window_.ChooseFolder(GbkPath(start));
    // A cancelled or empty choice keeps the current folder.
    if (!chosen || chosen->empty()) return;
    chosenFolder_ = std::filesystem::path(codepage::Utf8FromGbk(*chosen));
    window_.SetEditText(controls::kFolderBox, *chosen);
    if (config_.folderChosen) config_.folderChosen(chosenFolder_);
    // The rows are marked again against the new folder's record.
    ShowRowsInFolder();
}

void Application::ShowRowsInFolder() {
    const std::filesystem::path folder = DownloadFolder();
    const backup::DownloadRecord record = backup::DownloadRecord::Peek(folder);
    const std::vector<backup::SongRow> rows = state_.Songs->Rows();
    std::vector<int> there;
    std::vector<int> notThere;
    // The rows are taken once, so each index refers to that snapshot. Rows with links are split
    // between the two states, each set in one call.
    for (int row = 0; row < static_cast<int>(rows.size()); ++row) {
        const backup::SongRow& song = rows[static_cast<std::size_t>(row)];
        // A row without a link has its song in no folder: it keeps saying why ("解析失败", or
        // "下载失败" once a download found no link).
        if (song.link.empty()) continue;
        (record.FindPresent(backup::SongKey(song)) ? there : notThere).push_back(row);
    }
    state_.Songs->SetState(there, "已下载"_gbk);
    state_.Songs->SetState(notThere, "等待下载"_gbk);
}

void Application::OnDownloadSelectedSongsSelected() {
    if (IsBusy()) return;
    std::vector<int> rows = window_.SelectedRows(controls::kSongList);
    // Only the selected rows are downloaded, with no lookup or walk first; the download works with
    // the rows as they are listed.
    if (!rows.empty()) StartWorker(Action::Download, {.download = true, .rows = std::move(rows)});
}

std::optional<backup::WalkedUser> Application::Walked() const {
    // There is no walked user when no lookup found one, when the list belongs to another UID, or
    // before the first lookup. readAll also needs the list to hold at least SongCount rows: 118
    // rows against a count of 120 give false.
    if (foundUid_.empty() || foundUid_ != listUid_ || !user_) return std::nullopt;
    return backup::WalkedUser{
        .uid = user_->uid,
        .nickname = codepage::Utf8FromGbk(user_->nickname),
        .readAll = ListedThrough() && !caughtUp_ && state_.Songs->Size() >= state_.SongCount};
}

bool Application::ListedThrough() const {
    // With LastPage 5, PageCursor 6 and no unread pages, this is true. One failed page makes it
    // false until a walk reads that page.
    return state_.UnreadPages.empty() && (state_.FeedEnded || state_.PageCursor > state_.LastPage);
}

backup::Unlisted Application::ListGaps() const {
    if (foundUid_.empty() || foundUid_ != listUid_) return {};
    // The walk counts as stopped when pages up to LastPage remain and the feed did not end. Songs
    // from the record count only after a walk caught up with it.
    backup::Unlisted gaps{.counted = state_.SongCount,
                          .listed = state_.Songs->Size(),
                          .recorded = caughtUp_ ? recorded_ : 0,
                          .stopped = !state_.FeedEnded && state_.PageCursor <= state_.LastPage};
    for (const backup::FailedPage& page : state_.UnreadPages) gaps.failedPages.push_back(page.page);
    return gaps;
}

void Application::DownloadSongs(const std::optional<std::vector<int>>& rows, std::stop_token stop) {
    const std::filesystem::path folder = DownloadFolder();
    // The folder box shows the folder this download writes into.
    if (!folder.empty()) window_.SetEditText(controls::kFolderBox, GbkPath(folder));
    download_ = backup::DownloadSongs(
        {.folder = folder,
         .run = {.requests = config_.requests,
                 .pool = client_.Pool(),
                 .jobs = settings::ClampJobs(config_.jobs),
                 .fetchAgain = config_.fetchAgain,
                 .rows = rows,
                 .writeTags = config_.writeTags,
                 .postedTimes = config_.postedTimes,
                 .writeCover = config_.writeCover,
                 .writeInfo = config_.writeInfo,
                 .events = config_.downloadEvents,
                 .status =
                     [this](const Text& status) {
                         window_.SetStatusText(controls::kStatusBar, status);
                     },
                 .walked = Walked()},
         // A song's cover and the folder's are its user's avatar: the last lookup's may still be
         // on its way.
         .ready =
             [this](std::stop_token waiting) {
                 // With neither tags nor a cover to write, the avatar is not waited for. Otherwise
                 // a stop that comes before the avatar makes this false.
                 return !(config_.writeTags || config_.writeCover) || AwaitAvatar(waiting);
             },
         .unlisted = ListGaps()},
        *state_.Songs, stop);
    // No folder was made for a download with nothing to write, nor a playlist.
    std::error_code error;
    // A playlist is written only when it is configured, the folder exists and the download was not
    // stopped. Its outcome is appended to the download's summary in the status bar.
    if (config_.playlist && std::filesystem::is_directory(folder, error) &&
        !stop.stop_requested()) {
        window_.SetStatusText(controls::kStatusBar,
                              download_.summary + "；"_gbk + WriteListPlaylist(folder));
    }
}

Text Application::WriteListPlaylist(const std::filesystem::path& folder) {
    // Before any lookup, the nickname is empty. The file's name and the playlist's entries use the
    // list's UID.
    const std::string nickname = user_ ? codepage::Utf8FromGbk(user_->nickname) : std::string();
    const backup::PlaylistWrite written = backup::WritePlaylist(
        folder, backup::PlaylistFileName(nickname, codepage::Utf8FromGbk(listUid_)),
        state_.Songs->Rows(), codepage::Utf8FromGbk(listUid_));
    if (written.error) {
        return "播放列表无法写入："_gbk + backup::SystemErrorText(written.error);
    }
    return "播放列表："_gbk + GbkPath(written.file.filename());
}

}  // namespace app
