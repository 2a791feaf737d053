// The download behind "下载歌曲".
#include <numeric>
#include <system_error>
#include <vector>

#include "app/Application.h"
#include "app/Controls.h"
#include "backup/SongDownloadRun.h"
#include "backup/settings/Settings.h"
#include "platform/codepage/CodePage.h"
#include "platform/files/Directory.h"
#include "platform/files/FileErrors.h"
#include "platform/files/RunDirectory.h"
#include "text/core/TextOps.h"

namespace app {
namespace {

// Why the download folder or its record could not be written, for the status bar.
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
    return "系统错误 "_gbk + text::FromInt(error.value());
}

Text GbkPath(const std::filesystem::path& path) { return codepage::GbkFromUtf8(path.string()); }

}  // namespace

void Application::OnDownloadSongsClicked() {
    if (StopIfRunning(Action::Download)) return;
    StartWorker(Action::Download, &Application::DownloadSongs);
}

std::filesystem::path Application::DownloadFolder() const {
    if (!chosenFolder_.empty()) return chosenFolder_;
    if (config_.downloadFolder) return *config_.downloadFolder;
    const std::filesystem::path programDirectory =
        config_.programDirectory.value_or(files::RunDirectory());
    if (!programDirectory.empty() &&
        (files::IsWritableDirectory(programDirectory) || !config_.musicDirectory)) {
        return programDirectory / "K歌歌曲";
    }
    if (config_.musicDirectory) return *config_.musicDirectory / "K歌歌曲";
    return {};
}

std::optional<std::filesystem::path> Application::PrepareDownloadFolder(Text* whyNot) {
    const std::filesystem::path folder = DownloadFolder();
    if (folder.empty()) {
        *whyNot = "找不到程序所在的目录"_gbk;
        return std::nullopt;
    }
    window_.SetEditText(controls::kFolderBox, GbkPath(folder));
    std::error_code error;
    if (!files::MakeDirectory(folder, &error)) {
        *whyNot = "下载目录无法创建（"_gbk + WriteProblem(error) + "）："_gbk + GbkPath(folder);
        return std::nullopt;
    }
    return folder;
}

void Application::OnFolderBoxClicked() {
    if (IsBusy()) return;
    // The chooser opens in the folder in use, or where it would be made.
    std::filesystem::path start = DownloadFolder();
    std::error_code error;
    if (!std::filesystem::is_directory(start, error)) start = start.parent_path();
    const std::optional<Text> chosen = window_.ChooseFolder(GbkPath(start));
    if (!chosen || chosen->empty()) return;
    chosenFolder_ = std::filesystem::path(codepage::Utf8FromGbk(*chosen));
    window_.SetEditText(controls::kFolderBox, *chosen);
    if (config_.folderChosen) config_.folderChosen(chosenFolder_);
}

void Application::DownloadSongs(std::stop_token stop) {
    Text whyNot;
    const std::optional<std::filesystem::path> folder = PrepareDownloadFolder(&whyNot);
    SongList& songs = *state_.Songs;
    const int rows = songs.Size();
    const DownloadEvents& events = config_.downloadEvents;
    download_ = DownloadReport{};
    if (!folder) {
        download_.failed = rows;
        std::vector<int> all(static_cast<std::size_t>(rows));
        std::iota(all.begin(), all.end(), 0);
        songs.SetState(all, "下载失败"_gbk);
        if (events.onSongEnded) {
            for (int row = 0; row < rows; ++row)
                events.onSongEnded(row, SongEnd::Failed, whyNot, Text());
        }
        window_.SetStatusText(controls::kStatusBar, whyNot);
        return;
    }

    // A song's cover is its user's avatar: the last lookup's may still be on its way.
    if (config_.writeTags && !AwaitAvatar(stop)) return;
    SongDownloadRun run(*folder, {.requests = config_.requests,
                                  .pool = client_.Pool(),
                                  .jobs = settings::ClampJobs(config_.jobs),
                                  .fetchAgain = config_.fetchAgain,
                                  .writeTags = config_.writeTags,
                                  .events = events,
                                  .status = [this](const Text& status) {
                                      window_.SetStatusText(controls::kStatusBar, status);
                                  }});
    const SongDownloadRun::Result result = run.Run(songs, stop);
    download_ = {.downloaded = result.downloaded,
                 .present = result.present,
                 .failed = result.failed,
                 .recordProblem = result.recordError ? WriteProblem(result.recordError) : Text()};
    if (stop.stop_requested()) return;
    Text status = "下载结束：完成 "_gbk + text::FromInt(download_.downloaded) + " 首，已有 "_gbk +
                  text::FromInt(download_.present) + " 首，失败 "_gbk +
                  text::FromInt(download_.failed) + " 首"_gbk;
    if (!download_.recordProblem.empty()) {
        status += "；下载记录无法保存："_gbk + download_.recordProblem;
    }
    window_.SetStatusText(controls::kStatusBar, status);
}

}  // namespace app
