// The entries that reach the songs on disk: "播放", "打开所在文件夹" and "重新下载" for a row of
// the song list, "打开文件夹" for the folder box.
#include <filesystem>
#include <optional>
#include <system_error>

#include "app/Application.h"
#include "app/Controls.h"
#include "backup/DownloadRecord.h"
#include "backup/SongKey.h"
#include "platform/codepage/CodePage.h"

namespace app {

// Zero or several selected rows both give nullopt.
std::optional<int> Application::SingleSelectedRow() {
    const std::vector<int> rows = window_.SelectedRows(controls::kSongList);
    if (rows.size() != 1) return std::nullopt;
    return rows.front();
}

// The path comes from the folder's record alone. Whether the file still exists on disk is not
// checked here.
std::optional<std::filesystem::path> Application::SongFile(int row) const {
    const std::optional<backup::SongRow> song = state_.Songs->Row(row);
    const std::filesystem::path folder = DownloadFolder();
    if (!song || folder.empty()) return std::nullopt;
    const std::string key = backup::SongKey(*song);
    // A row with no key cannot be found in the record.
    if (key.empty()) return std::nullopt;
    // The folder's record names the song's file, whichever run wrote it.
    const backup::DownloadRecord record = backup::DownloadRecord::Peek(folder);
    const auto entry = record.FindPresent(key);
    if (!entry) return std::nullopt;
    return folder / entry->fileName;
}

bool Application::DownloadFailed(int row) const {
    const std::optional<backup::SongRow> song = state_.Songs->Row(row);
    // Failure is read from the row's state text, which must equal the failed mark exactly.
    return song && song->state == "下载失败"_gbk;
}

// With several rows selected, all three row entries are hidden and the menu still opens.
void Application::OnSongListRightClicked() {
    if (window_.SelectedRowCount(controls::kSongList) == 0) return;
    // The entries for a row's song apply to one row at a time.
    const std::optional<int> row = SingleSelectedRow();
    const bool onDisk = row && SongFile(*row);
    window_.ShowMenuItem(controls::kSongListMenu, controls::kPlayItem, onDisk);
    window_.ShowMenuItem(controls::kSongListMenu, controls::kOpenContainingFolderItem, onDisk);
    window_.ShowMenuItem(controls::kSongListMenu, controls::kDownloadAgainItem,
                         row && DownloadFailed(*row));
    window_.PopupMenu(controls::kSongListMenu);
}

void Application::OnPlaySelected() {
    if (const std::optional<int> row = SingleSelectedRow()) {
        if (const auto file = SongFile(*row)) window_.OpenPath(GbkPath(*file));
    }
}

void Application::OnOpenContainingFolderSelected() {
    if (const std::optional<int> row = SingleSelectedRow()) {
        if (const auto file = SongFile(*row)) window_.OpenPath(GbkPath(file->parent_path()));
    }
}

// Starts a download of just this row. The row must still be failed when the entry is chosen, and
// no other action may be running.
void Application::OnDownloadAgainSelected() {
    if (IsBusy()) return;
    const std::optional<int> row = SingleSelectedRow();
    if (row && DownloadFailed(*row)) {
        StartWorker(Action::Download, {.download = true, .rows = std::vector<int>{*row}});
    }
}

// The menu appears only while the download folder exists as a directory.
void Application::OnFolderBoxRightClicked() {
    std::error_code error;
    if (std::filesystem::is_directory(DownloadFolder(), error)) {
        window_.PopupMenu(controls::kFolderBoxMenu);
    }
}

void Application::OnOpenFolderSelected() {
    const std::filesystem::path folder = DownloadFolder();
    std::error_code error;
    if (std::filesystem::is_directory(folder, error)) window_.OpenPath(GbkPath(folder));
}

}  // namespace app
