#include "backup/FolderDownload.h"

#include <vector>

#include "backup/DownloadSummary.h"
#include "backup/ReasonTexts.h"
#include "platform/codepage/CodePage.h"
#include "platform/files/Directory.h"
#include "platform/files/FileErrors.h"

namespace backup {

Text WriteProblem(const std::error_code& error) {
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
    return SystemErrorText(error);
}

namespace {

// Empty when `folder` is there or was made; else why not.
Text MakeFolder(const std::filesystem::path& folder) {
    if (folder.empty()) return "找不到程序所在的目录"_gbk;
    std::error_code error;
    if (files::MakeDirectory(folder, &error)) return Text();
    return "下载目录无法创建（"_gbk + WriteProblem(error) + "）："_gbk +
           codepage::GbkFromUtf8(folder.string());
}

}  // namespace

DownloadReport DownloadSongs(const FolderDownload& download, SongList& songs,
                             std::stop_token stop) {
    const auto status = [&download](const Text& text) {
        if (download.run.status) download.run.status(text);
    };
    const DownloadEvents& events = download.run.events;
    DownloadReport report;
    if (const Text whyNot = MakeFolder(download.folder); !whyNot.empty()) {
        const std::vector<int> rows = SongDownloadRun::RowsToDownload(download.run, songs.Size());
        report.failed = static_cast<int>(rows.size());
        songs.SetState(rows, "下载失败"_gbk, whyNot);
        if (events.onSongEnded) {
            for (int row : rows) events.onSongEnded(row, SongEnd::Failed, whyNot, Text());
        }
        report.summary = whyNot;
        status(whyNot);
        return report;
    }

    // `ready` refuses only after a stop.
    if (!download.ready || download.ready(stop)) {
        SongDownloadRun run(download.folder, download.run);
        const SongDownloadRun::Result result = run.Run(songs, stop);
        report = {.downloaded = result.downloaded,
                  .present = result.present,
                  .failed = result.failed,
                  .untagged = result.untagged,
                  .recordProblem = result.recordError ? WriteProblem(result.recordError) : Text(),
                  .recordSetAside = codepage::GbkFromUtf8(result.recordSetAside)};
    }
    report.summary =
        stop.stop_requested() ? StopLine(report) : ResultLine(report, download.unlisted);
    status(report.summary);
    return report;
}

}  // namespace backup
