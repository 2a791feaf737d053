// The download behind "下载歌曲".
#include <algorithm>
#include <map>
#include <system_error>

#include "app/Application.h"
#include "app/Controls.h"
#include "app/SongFileNames.h"
#include "platform/codepage/CodePage.h"
#include "platform/download/Downloader.h"
#include "platform/files/Directory.h"
#include "platform/files/RunDirectory.h"
#include "platform/net/RetryAfter.h"
#include "text/core/TextOps.h"

namespace app {
namespace {

// Compares against std::errc conditions rather than raw values, so any platform code equivalent to
// them matches. A not-a-directory error and a file-exists error both get the same-name-file
// message. Any other error falls back to the generic text followed by its numeric value, for
// example 5 gives the system-error text and "5".
Text FolderProblem(const std::error_code& error) {
    if (error == std::errc::not_a_directory || error == std::errc::file_exists) {
        return "已有同名文件"_gbk;
    }
    if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted ||
        error == std::errc::read_only_file_system) {
        return "没有写入权限"_gbk;
    }
    if (error == std::errc::no_space_on_device) return "磁盘空间不足"_gbk;
    return "系统错误 "_gbk + text::FromInt(error.value());
}

// Treats the path's narrow string as UTF-8 and converts it to GBK, the encoding the window's
// controls take.
Text GbkPath(const std::filesystem::path& path) { return codepage::GbkFromUtf8(path.string()); }

// Why a song was not downloaded, for a front end's summary.
Text FailureReason(const download::FetchResult& result) {
    // The detail is wrapped in full-width parentheses only when it has text, so an empty detail
    // adds nothing to the messages below.
    const Text detail =
        result.detail.empty() ? Text() : "（"_gbk + codepage::GbkFromUtf8(result.detail) + "）"_gbk;
    // TransferFailed drops out to the generic transfer text below. DownloadSongs returns on
    // Cancelled before calling this, and calls it only when not Complete, so those two cases are
    // listed only to cover the switch.
    switch (result.outcome) {
        case download::Outcome::EmptyAddress:
            return "没有歌曲链接"_gbk;
        case download::Outcome::UnsupportedAddress:
            return "不是 http 或 https 链接"_gbk;
        case download::Outcome::HttpStatus:
            // httpStatus is a long, narrowed to int for the text.
            return "服务器回答 HTTP "_gbk + text::FromInt(static_cast<int>(result.httpStatus));
        case download::Outcome::EmptyBody:
            return "服务器回答为空"_gbk;
        case download::Outcome::WriteFailed:
            return "文件无法写入"_gbk + detail;
        case download::Outcome::TransferFailed:
        case download::Outcome::Complete:
        case download::Outcome::Cancelled:
            break;
    }
    return "传输失败"_gbk + detail;
}

// The state column while a song arrives: its percentage when the size is known.
class RowProgress {
public:
    RowProgress(ui::WindowOps& window, int row) : window_(window), row_(row) {}

    // A total of 0 means the size is unknown, so nothing is shown. Integer division rounds down,
    // and a received count at or past the total shows 100; for example 1500 of 4000 gives 37. The
    // cell is redrawn only when the percentage changes, and shown_ starts at -1 so the first
    // report always draws, even 0%.
    void Report(std::uint64_t received, std::uint64_t total) {
        if (total == 0) return;
        const int percent = static_cast<int>(received >= total ? 100 : received * 100 / total);
        if (percent == shown_) return;
        shown_ = percent;
        window_.SetCellText(controls::kSongList, row_, controls::kStateColumn,
                            text::FromInt(percent) + Text("%"));
    }

private:
    ui::WindowOps& window_;
    int row_;
    int shown_ = -1;
};

// Whether another try may fetch what this one did not.
TryResult Judge(const download::FetchResult& result) {
    // Done ends the tries, Transient lets the Retrier decide on another, and Final stops at once.
    switch (result.outcome) {
        case download::Outcome::Complete:
            return TryResult::Done;
        case download::Outcome::TransferFailed:
            // A transfer that failed on its certificate is not retried.
            return result.certificateFailed ? TryResult::Final : TryResult::Transient;
        case download::Outcome::HttpStatus: {
            const long status = result.httpStatus;
            // Request timeout (408), too many requests (429) and any 5xx are worth another try.
            // For example 503 is transient and 404 is final.
            return status == 408 || status == 429 || (status >= 500 && status <= 599)
                       ? TryResult::Transient
                       : TryResult::Final;
        }
        // EmptyAddress, UnsupportedAddress, EmptyBody, WriteFailed and Cancelled are all final.
        default:
            return TryResult::Final;
    }
}

}  // namespace

// When StopIfRunning returns true the click ends here. Otherwise DownloadSongs runs on a worker
// with its own stop token.
void Application::OnDownloadSongsClicked() {
    if (StopIfRunning(Action::Download)) return;
    StartWorker(Action::Download, &Application::DownloadSongs);
}

// Checks in this order: the folder picked in the chooser, the configured folder, then a subfolder
// of the program directory. The program directory is used when it is writable, or when no music
// directory is configured. Otherwise a subfolder of the music directory is used. An empty path
// means no folder could be found, and every caller tests for it.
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

// whyNot must be non-null and is written only on failure. The folder is shown in its box before it
// is created, so the user sees the path even when creation fails.
std::optional<std::filesystem::path> Application::PrepareDownloadFolder(Text* whyNot) {
    const std::filesystem::path folder = DownloadFolder();
    if (folder.empty()) {
        *whyNot = "找不到程序所在的目录"_gbk;
        return std::nullopt;
    }
    window_.SetEditText(controls::kFolderBox, GbkPath(folder));
    std::error_code error;
    if (!files::MakeDirectory(folder, &error)) {
        *whyNot = "下载目录无法创建（"_gbk + FolderProblem(error) + "）："_gbk + GbkPath(folder);
        return std::nullopt;
    }
    return folder;
}

void Application::OnFolderBoxClicked() {
    if (IsBusy()) return;
    // The chooser opens in the folder in use, or where it would be made.
    std::filesystem::path start = DownloadFolder();
    std::error_code error;
    // Uses the error_code overload, so a missing or unreadable folder does not throw. It falls
    // back to the parent, where the folder would be made.
    if (!std::filesystem::is_directory(start, error)) start = start.parent_path();
    const std::optional<Text> chosen = window_.ChooseFolder(GbkPath(start));
    // A cancelled chooser, or an empty choice, leaves the chosen folder, the box and the callback
    // untouched.
    if (!chosen || chosen->empty()) return;
    // From here on the choice outranks every other source in DownloadFolder.
    chosenFolder_ = std::filesystem::path(codepage::Utf8FromGbk(*chosen));
    window_.SetEditText(controls::kFolderBox, *chosen);
    if (config_.folderChosen) config_.folderChosen(chosenFolder_);
}

void Application::DownloadSongs(std::stop_token stop) {
    Text whyNot;
    const std::optional<std::filesystem::path> folder = PrepareDownloadFolder(&whyNot);
    const int rows = window_.RowCount(controls::kSongList);
    const Text failedMark = "下载失败"_gbk;
    const DownloadEvents& events = config_.downloadEvents;
    // Without a folder, every row is marked failed, every row is reported through onSongEnded with
    // the same reason, and the report counts all rows as failed.
    if (!folder) {
        download_ = DownloadReport{.failed = rows};
        for (int row = 0; row < rows; ++row) {
            window_.SetCellText(controls::kSongList, row, controls::kStateColumn, failedMark);
            if (events.onSongEnded) events.onSongEnded(row, false, whyNot);
        }
        window_.SetStatusText(controls::kStatusBar, whyNot);
        return;
    }

    SongFileNames names;
    download::Downloader downloader;
    // Rows that share a link share its one transfer and its file.
    std::map<std::string, bool> linksDone;
    download_ = DownloadReport{};
    const RequestSettings& requests = config_.requests;
    // Takes the window's count as milliseconds and rounds it up to whole seconds, at least 1. For
    // example 2500 gives 3 and 0 gives 1.
    const long stallSeconds = static_cast<long>(
        std::max<std::int64_t>(1, (requests.mediaSlowWindow.count() + 999) / 1000));
    // A stop takes effect before the next row. Rows not reached keep whatever state they show.
    for (int row = 0; row < rows && !stop.stop_requested(); ++row) {
        window_.SetStatusText(controls::kStatusBar, "下载中 "_gbk + text::FromInt(row + 1) +
                                                        Text("/") + text::FromInt(rows));
        const Text link = window_.CellText(controls::kSongList, row, controls::kLinkColumn);
        const Text name = window_.CellText(controls::kSongList, row, controls::kNameColumn);
        bool complete = false;
        Text reason;
        // An empty link is never treated as shared, so every row without a link makes its own
        // attempt, which ends as EmptyAddress. A repeated link takes the earlier row's outcome
        // without any transfer.
        if (const auto earlier = linksDone.find(link.bytes());
            !link.empty() && earlier != linksDone.end()) {
            complete = earlier->second;
            if (!complete) reason = "同一链接的下载已失败"_gbk;
        } else {
            RowProgress progress(window_, row);
            // A file name is drawn only for rows that fetch, so rows reusing a link consume none.
            const std::filesystem::path destination = *folder / names.Next(name);
            // A fresh Retrier for each song, so tries and waits do not carry from one song to the
            // next.
            Retrier retrier(requests, stop);
            download::FetchResult result;
            // Repeats the whole fetch until TryAgain declines. TryAgain is given the judged result
            // and any Retry-After delay the server sent.
            for (;;) {
                result = downloader.FetchToFile({
                    .url = link.bytes(),
                    .destination = destination,
                    .stop = stop,
                    .onProgress =
                        [&progress, &events, row](std::uint64_t received, std::uint64_t total) {
                            progress.Report(received, total);
                            if (events.onProgress) events.onProgress(row, received, total);
                        },
                    .stallSeconds = stallSeconds,
                    .lowSpeedBytesPerSecond = requests.slowBytesPerSecond,
                });
                // A cancelled transfer leaves its row, the counts and the status bar as they are.
                if (result.outcome == download::Outcome::Cancelled) return;
                if (!retrier.TryAgain(Judge(result), net::RetryAfterDelay(result.retryAfter))) {
                    break;
                }
            }
            // Also covers a stop that arrives while the Retrier waits between tries.
            if (stop.stop_requested()) return;
            complete = result.outcome == download::Outcome::Complete;
            if (!complete) reason = FailureReason(result);
            // Empty links are not recorded, matching the lookup above.
            if (!link.empty()) linksDone.emplace(link.bytes(), complete);
        }
        ++(complete ? download_.downloaded : download_.failed);
        window_.SetCellText(controls::kSongList, row, controls::kStateColumn,
                            complete ? "下载完成"_gbk : failedMark);
        window_.ScrollRowIntoView(controls::kSongList, row);
        if (events.onSongEnded) events.onSongEnded(row, complete, reason);
    }
    // A stopped run keeps the last "downloading n/total" line instead of the summary.
    if (stop.stop_requested()) return;
    window_.SetStatusText(controls::kStatusBar,
                          "下载结束：完成 "_gbk + text::FromInt(download_.downloaded) +
                              " 首，失败 "_gbk + text::FromInt(download_.failed) + " 首"_gbk);
}

}  // namespace app
