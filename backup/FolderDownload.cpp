/*
 * Turns a folder and a song list into one download. It decides whether the folder must be made,
 * makes it, waits for the caller's `ready`, runs SongDownloadRun, and folds the run's Result into
 * a DownloadReport with a summary line. Every failure before the run fails each selected row alike
 * through failAll, so the list's states, the onSongEnded calls and the report's failed count
 * agree. Each path ends by giving `status` the report's summary.
 */
#include "backup/FolderDownload.h"

#include <optional>
#include <vector>

#include "backup/DownloadSummary.h"
#include "backup/ReasonTexts.h"
#include "platform/codepage/CodePage.h"
#include "platform/files/Directory.h"
#include "platform/files/FileErrors.h"

namespace backup {

namespace fs = std::filesystem;

Text WriteProblem(const std::error_code& error) {
    // Either error means a file, not a folder, stands at the folder's name or at a part of its
    // path.
    if (error == std::errc::not_a_directory || error == std::errc::file_exists) {
        return "已有同名文件"_gbk;
    }
    if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted ||
        error == std::errc::read_only_file_system) {
        return "没有写入权限"_gbk;
    }
    if (files::IsOutOfSpace(error)) {
        return "磁盘空间不足"_gbk;
    }
    if (error == std::errc::file_too_large) return "文件超过大小限制"_gbk;
    // Any other error gets the general Chinese system text, or its number when that table lacks
    // it.
    return SystemErrorText(error);
}

namespace {

// Empty when `folder` is there or was made; else why not.
Text MakeFolder(const std::filesystem::path& folder) {
    if (folder.empty()) return "找不到程序所在的目录"_gbk;
    std::error_code error;
    // Returns true when the folder was already there as well as when it was made.
    if (files::MakeDirectory(folder, &error)) return Text();
    return "下载目录无法创建（"_gbk + WriteProblem(error) + "）："_gbk +
           codepage::GbkFromUtf8(folder.string());
}

// Whether one of `rows` of `songs` has a song to fetch: a link.
bool AnyLink(const SongList& songs, const std::vector<int>& rows) {
    for (int row : rows) {
        const std::optional<SongRow> song = songs.Row(row);
        if (song && !song->link.empty()) return true;
    }
    return false;
}

}  // namespace

DownloadReport DownloadSongs(const FolderDownload& download, SongList& songs,
                             std::stop_token stop) {
    const auto status = [&download](const Text& text) {
        if (download.run.status) download.run.status(text);
    };
    // These same rows are checked for links, failed on an early error and then downloaded by the
    // run.
    const std::vector<int> rows = SongDownloadRun::RowsToDownload(download.run, songs.Size());
    DownloadReport report;
    const auto failAll = [&](const Text& reason) {
        report.failed = static_cast<int>(rows.size());
        songs.SetState(rows, "下载失败"_gbk, reason);
        if (download.run.events.onSongEnded) {
            for (int row : rows) {
                download.run.events.onSongEnded(row, SongEnd::Failed, reason, Text());
            }
        }
    };
    std::error_code error;
    // symlink_status counts a link at the folder's name, even a broken one, as present. The folder
    // is skipped only when no row has a link and nothing stands at the name at all.
    if (!AnyLink(songs, rows) && !fs::exists(fs::symlink_status(download.folder, error))) {
        // Nothing to write: no folder is made for it, and each row fails as the run fails a row
        // without a link.
        failAll("没有歌曲链接"_gbk);
        // The count of failed rows equals the number of rows chosen, so the result line reports
        // all of them as failed.
        report.summary = ResultLine(report, download.unlisted);
        status(report.summary);
        return report;
    }
    if (const Text whyNot = MakeFolder(download.folder); !whyNot.empty()) {
        failAll(whyNot);
        // folderProblem is set on this path only.
        report.folderProblem = whyNot;
        report.summary = whyNot;
        status(whyNot);
        return report;
    }

    // `ready` refuses only after a stop.
    if (!download.ready || download.ready(stop)) {
        SongDownloadRun run(download.folder, download.run);
        const SongDownloadRun::Result result = run.Run(songs, stop);
        // The run's Result replaces the whole report. The set-aside text is converted from UTF-8,
        // and a record error is worded as a write problem.
        report = {.downloaded = result.downloaded,
                  .present = result.present,
                  .failed = result.failed,
                  .changed = result.changed,
                  .untagged = result.untagged,
                  .gone = static_cast<int>(result.gone.size()),
                  .newlyGone = result.newlyGone,
                  .recordProblem = result.recordError ? WriteProblem(result.recordError) : Text(),
                  .recordSetAside = codepage::GbkFromUtf8(result.recordSetAside),
                  .coverProblem = result.coverError
                                      ? "封面无法写入："_gbk + SystemErrorText(result.coverError)
                                      : Text()};
        for (const DownloadRecord::Entry& song : result.gone) {
            report.goneSongs.push_back(codepage::GbkFromUtf8(song.fileName));
        }
    }
    report.summary =
        stop.stop_requested() ? StopLine(report) : ResultLine(report, download.unlisted);
    // A cover that could not be written is added to whichever line was chosen, and fails nothing.
    if (!report.coverProblem.empty()) report.summary += "；"_gbk + report.coverProblem;
    status(report.summary);
    return report;
}

}  // namespace backup
