#include "backup/SongDownloadRun.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <numeric>
#include <set>
#include <system_error>
#include <utility>

#include "backup/FolderCover.h"
#include "backup/ForEachAtOnce.h"
#include "backup/ReasonTexts.h"
#include "backup/SongBody.h"
#include "backup/SongInfoFile.h"
#include "backup/SongKey.h"
#include "backup/tags/SongComment.h"
#include "backup/tags/SongTags.h"
#include "platform/codepage/CodePage.h"
#include "platform/files/FileStatus.h"
#include "platform/files/FolderLock.h"
#include "platform/files/PartialFileName.h"
#include "platform/files/StaleTemporaries.h"
#include "platform/net/FileTransfer.h"
#include "text/core/TextOps.h"

namespace backup {
namespace {

namespace fs = std::filesystem;

// Kept partial files: hidden, named after the song's share id.
constexpr std::string_view kPartialSuffix = ".m4a.part";
// A song whose name stands taken in the folder tries this many other names.
constexpr int kNamesTried = 100;
// The temporaries this program writes in the folder and renames into place: the tag rewrite's
// copies and the side files' (files::PartialFile::Create's own prefix), and the record's.
const std::vector<std::string_view> kTemporaryPrefixes = {".partial-",
                                                          kDownloadRecordTemporaryPrefix};
// A temporary no write touched for this long is no live writer's, and a crash's leftover: the
// program writes each from making to renaming without pause (a record or side file within
// milliseconds, a tag rewrite within seconds, a transfer gives up after a minute's stall).
constexpr std::chrono::hours kTemporaryAge{1};

// Why a song was not downloaded, for a front end's summary.
Text FailureReason(const net::FetchResult& result) {
    const Text detail =
        result.detail.empty() ? Text() : "（"_gbk + codepage::GbkFromUtf8(result.detail) + "）"_gbk;
    switch (result.outcome) {
        case net::FetchOutcome::EmptyAddress:
            return "没有歌曲链接"_gbk;
        case net::FetchOutcome::UnsupportedAddress:
            return "不是 http 或 https 链接"_gbk;
        case net::FetchOutcome::HttpStatus:
            return "服务器回答 HTTP "_gbk + text::FromInt(static_cast<int>(result.httpStatus));
        case net::FetchOutcome::EmptyBody:
            return "服务器回答为空"_gbk;
        case net::FetchOutcome::WriteFailed:
            return result.fileError ? "文件无法写入："_gbk + SystemErrorText(result.fileError)
                                    : "文件无法写入"_gbk + detail;
        case net::FetchOutcome::DestinationExists:
            return "同名文件已存在"_gbk;
        case net::FetchOutcome::Refused:
            return "服务器回答的不是歌曲（"_gbk + codepage::GbkFromUtf8(result.detail) + "）"_gbk;
        case net::FetchOutcome::TransferFailed:
            if (result.certificateFailed) return "证书验证失败"_gbk + detail;
            break;
        case net::FetchOutcome::Complete:
        case net::FetchOutcome::Cancelled:
            break;
    }
    return "传输失败："_gbk + TransportFailureText(result.transport, result.detail);
}

// Whether another try may fetch what this one did not.
TryVerdict Judge(const net::FetchResult& result) {
    switch (result.outcome) {
        case net::FetchOutcome::Complete:
            return {TryResult::Done, std::nullopt};
        case net::FetchOutcome::TransferFailed:
            return JudgeFailure(result.certificateFailed ? TryFailure::Lasting
                                                         : TryFailure::Transport);
        case net::FetchOutcome::HttpStatus:
            return JudgeFailure(TryFailure::Status, result.httpStatus, result.retryAfter);
        default:
            return JudgeFailure(TryFailure::Lasting);
    }
}

// A row's progress while its song arrives: its percentage when the size is known, the first and
// the last at once, those between at most every kProgressInterval (more is not seen, only
// painted).
class RowProgress {
public:
    RowProgress(SongList& songs, int row) : songs_(songs), row_(row) {}

    void Report(std::uint64_t received, std::uint64_t total) {
        if (total == 0) return;
        const int percent = static_cast<int>(received >= total ? 100 : received * 100 / total);
        if (percent == shown_) return;
        const auto now = std::chrono::steady_clock::now();
        if (shown_ >= 0 && percent < 100 && now - shownAt_ < kProgressInterval) return;
        shown_ = percent;
        shownAt_ = now;
        songs_.SetProgress(row_, percent);
    }

private:
    static constexpr std::chrono::milliseconds kProgressInterval{100};

    SongList& songs_;
    int row_;
    int shown_ = -1;
    std::chrono::steady_clock::time_point shownAt_;
};

std::string Utf8(const Text& text) { return codepage::Utf8FromGbk(text); }

// The UID of the user whose walk listed `row` (UTF-8); empty when none did.
std::string UidOf(const SongRow& row) { return row.user ? row.user->uid : std::string(); }

// The modification time of the song the program has just put at `path`, `size` bytes long, for
// the record to tell it from a file the user changed later; nullopt when something else stands
// there already (the record then compares by size).
std::optional<std::int64_t> ModifiedNs(const fs::path& path, std::uint64_t size) {
    const std::optional<files::FileStatus> status = files::StatusAt(path);
    if (!status || !status->regular || status->size != size) return std::nullopt;
    return status->stamp.modifiedNs;
}

// The posted time of a song as a file's modification time (ns); nullopt when the feed gave none
// or the program keeps the download's time.
std::optional<std::int64_t> PostedNs(const SongRow& row, bool postedTimes) {
    if (!postedTimes || !row.posted) return std::nullopt;
    return *row.posted * 1'000'000'000LL;
}

}  // namespace

// One distinct link of the list and the rows that carry it.
struct SongDownloadRun::Song {
    std::vector<int> rows;  // in list order; the first shows the progress
    SongRow listed;
    std::string link;      // the media address, as listed
    std::string key;       // the record's key of the song (SongKey)
    std::string fileName;  // the name handed out in list order
    std::optional<backup::DownloadRecord::Entry> recorded;
};

std::vector<int> SongDownloadRun::RowsToDownload(const Options& options, int listSize) {
    std::vector<int> chosen;
    if (!options.rows) {
        chosen.resize(static_cast<std::size_t>(listSize));
        std::iota(chosen.begin(), chosen.end(), 0);
        return chosen;
    }
    for (int row : *options.rows) {
        if (row >= 0 && row < listSize) chosen.push_back(row);
    }
    std::sort(chosen.begin(), chosen.end());
    chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
    return chosen;
}

SongDownloadRun::SongDownloadRun(std::filesystem::path folder, Options options)
    : folder_(std::move(folder)), options_(std::move(options)), record_(folder_) {}

void SongDownloadRun::Status(const Text& text) const {
    if (options_.status) options_.status(text);
}

SongDownloadRun::Result SongDownloadRun::Run(SongList& songList, std::stop_token stop) {
    const std::vector<SongRow> rows = songList.Rows();
    std::error_code lockError;
    const files::FolderLock lock = files::FolderLock::Acquire(
        folder_ / backup::kFolderLockName, stop,
        [this] {
            Status("另一个下载正在使用此目录，等待中…"_gbk);
            if (options_.events.onFolderWait) options_.events.onFolderWait();
        },
        &lockError);
    if (stop.stop_requested()) return {};
    if (!lock.held()) {
        const Text why =
            "下载目录无法加锁："_gbk + SystemErrorText(lockError) + "；不加锁继续下载"_gbk;
        Status(why);
        if (options_.events.onFolderUnlocked) options_.events.onFolderUnlocked(why);
        std::lock_guard guard(mutex_);
        result_.lockError = lockError;
    }
    std::string setAside;
    record_ = backup::DownloadRecord::Load(folder_, &setAside);
    net::FileTransfer::RemoveStalePartials(folder_, kPartialSuffix);
    // Only a writer that holds the folder clears what dead writers left in it.
    if (lock.held()) files::RemoveStaleTemporaries(folder_, kTemporaryPrefixes, kTemporaryAge);
    std::vector<DownloadRecord::Entry> gone;
    int newlyGone = 0;
    if (options_.walked) {
        std::set<std::string, std::less<>> markedBefore;
        for (const DownloadRecord::Entry& entry : record_.SongsOf(options_.walked->uid)) {
            if (entry.missingSince) markedBefore.insert(entry.shareId);
        }
        gone = NoteWalk(record_, *options_.walked, KeysOfUser(rows, options_.walked->uid), Today(),
                        NowNs());
        newlyGone = static_cast<int>(std::count_if(
            gone.begin(), gone.end(), [&markedBefore](const DownloadRecord::Entry& entry) {
                return !markedBefore.contains(entry.shareId);
            }));
    }
    const std::vector<int> chosen = RowsToDownload(options_, static_cast<int>(rows.size()));
    rowCount_ = static_cast<int>(chosen.size());

    // Rows that share a link share one song: one transfer, one file.
    std::vector<Song> songs;
    std::map<std::string, std::size_t> byLink;
    for (int row : chosen) {
        const SongRow& listed = rows[static_cast<std::size_t>(row)];
        const std::string& link = listed.link.bytes();
        if (!link.empty()) {
            if (const auto found = byLink.find(link); found != byLink.end()) {
                Song& song = songs[found->second];
                song.rows.push_back(row);
                // What the walk learnt of the song may stand at any of its rows.
                if (song.listed.shareId.empty() && !listed.shareId.empty()) {
                    const Text title = song.listed.name;
                    song.listed = listed;
                    song.listed.name = title;
                    song.key = SongKey(listed);
                    song.recorded = record_.Find(song.key);
                }
                continue;
            }
            byLink.emplace(link, songs.size());
        }
        Song song{.rows = {row}, .listed = listed, .link = link, .key = SongKey(listed)};
        if (!song.key.empty()) song.recorded = record_.Find(song.key);
        songs.push_back(std::move(song));
    }
    // Names as the record keeps them first, so no new song takes one; then in list order.
    for (const Song& song : songs) {
        if (song.recorded) names_.Claim(song.recorded->fileName);
    }
    for (Song& song : songs) {
        song.fileName = song.recorded ? song.recorded->fileName : names_.Next(song.listed.name);
    }

    Status("下载中 0/"_gbk + text::FromInt(rowCount_));
    ForEachAtOnce(static_cast<int>(songs.size()), options_.jobs, stop, [&](int index) {
        Song& song = songs[index];
        const Outcome outcome = Fetch(songList, song, stop);
        // A song a stop interrupted has its row told so by Fetch.
        if (!stop.stop_requested()) Ended(songList, song, outcome);
    });
    if (options_.walked && !stop.stop_requested()) {
        DownloadRecord::UserState user =
            record_.User(options_.walked->uid).value_or(DownloadRecord::UserState{});
        user.lastBackupNs = NowNs();
        static_cast<void>(record_.PutUser(options_.walked->uid, std::move(user)));
    }
    std::error_code coverError;
    if (options_.writeCover && options_.walked && !stop.stop_requested()) {
        const auto row = std::find_if(rows.begin(), rows.end(), [this](const SongRow& one) {
            return one.user && one.user->uid == options_.walked->uid;
        });
        if (row != rows.end()) {
            coverError = PutFolderCover(record_, options_.walked->uid, row->user->avatar);
        }
    }
    // Each song's entry went in place as it ended; the run's end takes them all to the disk.
    // It writes every entry, so it also makes good a song's save that failed.
    std::error_code error;
    const bool saved = record_.Save(&error);
    std::lock_guard guard(mutex_);
    if (!saved) result_.recordError = error;
    result_.recordSetAside = std::move(setAside);
    result_.gone = std::move(gone);
    result_.newlyGone = newlyGone;
    result_.coverError = coverError;
    return result_;
}

NameInFolder SongDownloadRun::Look(const std::string& name) const {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(folder_ / name, error);
    const std::optional<backup::DownloadRecord::Entry> owner = record_.OwnerOf(name);
    return {.taken = fs::exists(status),
            .regular = fs::is_regular_file(status),
            .owner = owner ? std::optional(owner->shareId) : std::nullopt};
}

std::string SongDownloadRun::NameFor(Song& song, bool* adopted, bool* replace,
                                     std::stop_token stop) {
    std::string name = song.fileName;
    for (int tried = 0; tried < kNamesTried; ++tried) {
        switch (UseOfName(Look(name), song.key)) {
            case NameUse::Write:
                return name;
            case NameUse::Replace:
                *replace = true;
                return name;
            case NameUse::AdoptIfSong:
                if (Adopt(song, name, stop)) {
                    *adopted = true;
                    *replace = true;
                    return name;
                }
                break;
            case NameUse::Taken:
                break;
        }
        std::lock_guard lock(mutex_);
        name = names_.Next(song.listed.name);
    }
    return {};
}

bool SongDownloadRun::Adopt(const Song& song, const std::string& name, std::stop_token stop) {
    // A file from before the record, the user's, or one a run wrote but could not record: the
    // song's own when it carries the song's play page, as the tagging writes it, or when the
    // server announces its very size.
    const fs::path path = folder_ / name;
    const std::optional<files::FileStatus> file = files::StatusAt(path);
    // An error page an earlier version wrote is never taken for the song, whatever its size.
    if (!file || !file->regular || IsDocumentFile(path)) return false;
    // Only a share id makes the play page the song's own.
    const std::string& page = song.listed.playPage;
    bool isSong =
        !song.listed.shareId.empty() && !page.empty() && tags::ReadSongComment(path) == page;
    if (!isSong) {
        net::FileTransfer probe;
        isSong = probe.AnnouncedSize(song.link, stop, options_.pool) == file->size;
    }
    if (!isSong || !record_.Put({.shareId = song.key,
                                 .fileName = name,
                                 .link = song.link,
                                 .size = file->size,
                                 .modifiedNs = file->stamp.modifiedNs,
                                 .uid = UidOf(song.listed),
                                 .posted = song.listed.posted})) {
        return false;
    }
    SaveInPlace();
    return true;
}

SongDownloadRun::Outcome SongDownloadRun::Fetch(SongList& songs, Song& song, std::stop_token stop) {
    if (song.recorded) {
        switch (record_.PresenceOf(*song.recorded)) {
            case DownloadRecord::Presence::Changed:
                // The user's now, whatever was asked: never fetched over, never copied.
                RecordUser(song);
                return {.end = SongEnd::Changed};
            case DownloadRecord::Presence::Whole:
                if (!options_.fetchAgain) {
                    RecordUser(song);
                    GivePostedTime(song);
                    return {.end = SongEnd::Present,
                            .infoLack = WriteInfo(song, song.recorded->fileName, false)};
                }
                break;
            case DownloadRecord::Presence::Missing:
                break;
        }
    }
    bool adopted = false;
    bool replace = false;
    std::string name;
    if (!song.link.empty()) name = NameFor(song, &adopted, &replace, stop);
    if (adopted && !options_.fetchAgain) {
        return {.end = SongEnd::Present, .infoLack = WriteInfo(song, name, false)};
    }
    if (!song.link.empty() && name.empty()) {
        return {.reason = "找不到可用的文件名"_gbk};
    }

    Text untagged;
    const auto tag = [&](const fs::path& complete) -> fs::path {
        if (!options_.writeTags) return {};
        const SongUser* user = song.listed.user.get();
        const tags::TagResult tagged =
            tags::WriteSongTags(complete,
                                {.title = Utf8(song.listed.name),
                                 .artist = user ? Utf8(user->nickname) : std::string(),
                                 .comment = song.listed.playPage,
                                 .unixTime = song.listed.posted,
                                 .cover = user ? user->avatar : ByteSet()},
                                stop);
        if (!tagged.tagged)
            untagged = "未写入标签："_gbk + TaggingText(tagged.reason, tagged.error);
        // A file the disk damaged is not the song: without it the download fails, and the
        // next run fetches the song again.
        if (tagged.damaged) {
            std::error_code ignored;
            fs::remove(complete, ignored);
        }
        return tagged.rewritten;
    };
    const long stallSeconds = static_cast<long>(
        std::max<std::int64_t>(1, (options_.requests.mediaSlowWindow.count() + 999) / 1000));
    const int progressRow = song.rows.front();
    RowProgress progress(songs, progressRow);
    std::uint64_t lastReceived = 0, lastTotal = 0;  // of the last report
    Retrier retrier(options_.requests, stop);
    net::FileTransfer downloader;
    net::FetchResult result;
    for (;;) {
        result = downloader.FetchToFile({
            .url = song.link,
            .destination = folder_ / name,
            .stop = stop,
            .onProgress =
                [&](std::uint64_t received, std::uint64_t total) {
                    lastReceived = received;
                    lastTotal = total;
                    progress.Report(received, total);
                    std::lock_guard lock(mutex_);
                    if (options_.events.onProgress) {
                        options_.events.onProgress(progressRow, received, total);
                    }
                },
            .stallSeconds = stallSeconds,
            .lowSpeedBytesPerSecond = options_.requests.slowBytesPerSecond,
            .partialFile = song.key.empty()
                               ? fs::path()
                               : folder_ / files::PartialFileName(song.key, kPartialSuffix),
            // An error page is no song: it takes no name and the record never vouches for it.
            .judgeBody = [](std::string_view contentType,
                            std::string_view head) { return NotASong(contentType, head); },
            .beforeCommit = tag,
            .replaceExisting = replace,
            .pool = options_.pool,
        });
        if (result.outcome == net::FetchOutcome::Cancelled) break;
        const TryVerdict verdict = Judge(result);
        if (!retrier.TryAgain(verdict.result, verdict.retryAfter)) break;
    }
    if (stop.stop_requested() && result.outcome != net::FetchOutcome::Complete) {
        // Its rows say whether the next run continues it from the bytes kept, and how far it got.
        if (result.resumable && lastTotal > 0) {
            const auto percent = std::min<std::uint64_t>(lastReceived * 100 / lastTotal, 99);
            songs.SetState(song.rows, "已暂停 "_gbk +
                                          text::FromInt(static_cast<long long>(percent)) + "%"_gbk);
        } else {
            songs.SetState(song.rows, "已停止"_gbk);
        }
        return {};
    }
    if (result.outcome != net::FetchOutcome::Complete) return {.reason = FailureReason(result)};
    const fs::path path = folder_ / name;
    if (const std::optional<std::int64_t> posted = PostedNs(song.listed, options_.postedTimes);
        posted && ModifiedNs(path, result.fileBytes)) {
        // Failing that, the file keeps the time it was written, which the record then keeps.
        static_cast<void>(files::SetModifiedTime(path, *posted));
    }
    // Before the record vouches for the song, so a song the record lists has its info file.
    const Text infoLack = WriteInfo(song, name, true);
    if (record_.Put({.shareId = song.key,
                     .fileName = name,
                     .link = song.link,
                     .size = result.fileBytes,
                     .modifiedNs = ModifiedNs(path, result.fileBytes),
                     .uid = UidOf(song.listed),
                     .posted = song.listed.posted})) {
        SaveInPlace();
    }
    return {.end = SongEnd::Downloaded, .untagged = untagged, .infoLack = infoLack};
}

Text SongDownloadRun::WriteInfo(const Song& song, const std::string& name, bool fresh) const {
    if (!options_.writeInfo) return {};
    const fs::path path = folder_ / SongInfoFileName(name);
    if (!MayPutSongInfo(path, name, fresh)) {
        // A present song's info file is there already, or the user's file is: nothing is due.
        return fresh ? "信息文件未写入：同名文件已存在"_gbk : Text();
    }
    const SongUser* user = song.listed.user.get();
    SongInfo info{.uid = UidOf(song.listed),
                  .nickname = user ? Utf8(user->nickname) : std::string(),
                  .title = Utf8(song.listed.name),
                  .shareId = Utf8(song.listed.shareId),
                  .posted = song.listed.posted,
                  .playPage = song.listed.playPage,
                  .mediaUrl = Utf8(song.listed.link),
                  .file = name,
                  .downloaded = InfoTimeNow(),
                  .feedItem = Utf8(song.listed.feedItem)};
    std::error_code error;
    if (!DigestSongFile(folder_ / name, &info, &error) ||
        (error = PutSongInfo(path, SongInfoJson(info)))) {
        return "信息文件未写入："_gbk + SystemErrorText(error);
    }
    return {};
}

void SongDownloadRun::SaveInPlace() {
    // A failure here is not the run's: the save at the run's end writes every entry again, and
    // what it says is reported. Until then the songs are on disk, for the next run to adopt.
    static_cast<void>(record_.Save(nullptr, backup::DownloadRecord::Flush::InPlace));
}

void SongDownloadRun::RecordUser(const Song& song) {
    const std::string uid = UidOf(song.listed);
    std::optional<DownloadRecord::Entry> entry = record_.Find(song.key);
    if (uid.empty() || !entry || (entry->uid == uid && (entry->posted || !song.listed.posted))) {
        return;
    }
    entry->uid = uid;
    if (song.listed.posted) entry->posted = song.listed.posted;
    // Not saved song by song: a first run over an older record gives every song its user.
    static_cast<void>(record_.Put(std::move(*entry)));
}

void SongDownloadRun::GivePostedTime(const Song& song) {
    const std::optional<std::int64_t> posted = PostedNs(song.listed, options_.postedTimes);
    std::optional<DownloadRecord::Entry> entry = record_.Find(song.key);
    if (!posted || !entry || entry->modifiedNs == posted) return;
    const fs::path path = folder_ / entry->fileName;
    if (files::SetModifiedTime(path, *posted)) return;
    entry->modifiedNs = ModifiedNs(path, entry->size);
    // Saved at once: a file whose new time the record lacked would pass for the user's.
    if (record_.Put(std::move(*entry))) SaveInPlace();
}

void SongDownloadRun::Ended(SongList& songs, const Song& song, const Outcome& outcome) {
    const Text state = outcome.end == SongEnd::Downloaded ? "下载完成"_gbk
                       : outcome.end == SongEnd::Present  ? "已下载"_gbk
                       : outcome.end == SongEnd::Changed  ? "已下载（已改动，保留）"_gbk
                                                          : "下载失败"_gbk;
    std::lock_guard lock(mutex_);
    Text detail = outcome.untagged;
    if (!detail.empty() && !outcome.infoLack.empty()) detail += "；"_gbk;
    detail += outcome.infoLack;
    songs.EndSong(song.rows, state, outcome.end == SongEnd::Failed ? outcome.reason : detail);
    if (!outcome.untagged.empty()) result_.untagged += static_cast<int>(song.rows.size());
    for (int row : song.rows) {
        ++rowsEnded_;
        if (outcome.end == SongEnd::Changed) ++result_.changed;
        ++(outcome.end == SongEnd::Downloaded ? result_.downloaded
           : outcome.end == SongEnd::Failed   ? result_.failed
                                              : result_.present);
        if (options_.events.onSongEnded) {
            options_.events.onSongEnded(row, outcome.end, outcome.reason, outcome.untagged);
        }
    }
    Status("下载中 "_gbk + text::FromInt(rowsEnded_) + Text("/") + text::FromInt(rowCount_));
}

}  // namespace backup
