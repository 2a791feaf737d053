/*
 * Keeps a folder's download record: a JSON file listing each downloaded song by share id, with its
 * file name, size and times, plus the state kept for each user. Read checks the whole file and
 * gives an empty record on any fault; Load then moves the faulty file aside. Put and PutUser keep
 * entries_, owners_ (file name to share id) and users_ consistent under mutex_, and each bumps
 * generation_. Save runs one at a time under saveMutex_. It skips when nothing changed since the
 * last save of that strength. Otherwise it first merges what another writer put in the file, then
 * writes a snapshot through a temporary file and a rename. Song lines are made once per put and
 * cached in lines_.
 */
#include "backup/DownloadRecord.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <limits>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QString>
#include <QVariant>

#include "backup/ReasonTexts.h"
#include "backup/RecordMerge.h"
#include "backup/SafeFileName.h"
#include "backup/SongBody.h"
#include "platform/codepage/CodePage.h"
#include "platform/files/FileDescriptor.h"
#include "platform/files/FolderLock.h"
#include "platform/files/PartialFile.h"
#include "platform/files/PositionedIo.h"
#include "platform/files/Rename.h"
#include "text/core/Utf8.h"

namespace backup {
namespace {

namespace fs = std::filesystem;

// Sizes are written as signed 64-bit JSON integers, so an unsigned size above this cannot be
// recorded.
constexpr std::uint64_t kMaxSize = std::numeric_limits<std::int64_t>::max();
constexpr int kVersion = 1;

// A text stored in the record passes only when it is UTF-8 and has no NUL byte.
bool IsValidText(std::string_view text) {
    return text.find('\0') == std::string_view::npos && text::IsUtf8(text);
}

// Whether `day` is a date written "YYYY-MM-DD".
bool IsDay(std::string_view day) {
    if (day.size() != 10 || day[4] != '-' || day[7] != '-') return false;
    for (const std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
        if (day[i] < '0' || day[i] > '9') return false;
    }
    const auto number = [&](std::size_t at, std::size_t length) {
        int value = 0;
        for (std::size_t i = at; i < at + length; ++i) value = value * 10 + (day[i] - '0');
        return value;
    };
    using namespace std::chrono;
    return year_month_day(year(number(0, 4)), month(static_cast<unsigned>(number(5, 2))),
                          std::chrono::day(static_cast<unsigned>(number(8, 2))))
        .ok();
}

// Why `entry` may not be recorded; null when it may.
const char* EntryFault(const DownloadRecord::Entry& entry) {
    if (entry.shareId.empty() || !IsValidText(entry.shareId)) {
        return "分享 ID 为空、不是 UTF-8 或含有 NUL";
    }
    if (!DownloadRecord::IsValidFileName(entry.fileName)) {
        return "文件名不是文件夹中的单个文件名";
    }
    if (!IsValidText(entry.link)) return "链接不是 UTF-8 或含有 NUL";
    if (entry.size > kMaxSize) return "大小过大";
    if (!IsValidText(entry.uid)) return "用户 UID 不是 UTF-8 或含有 NUL";
    if (entry.missingSince && !IsDay(*entry.missingSince)) return "消失日期不是 YYYY-MM-DD";
    return nullptr;
}

// A user needs a non-empty UTF-8 uid. The nickname is checked like a song's texts, and a cover
// needs a valid file name and a size within kMaxSize.
bool IsValidUser(std::string_view uid, const DownloadRecord::UserState& state) {
    return !uid.empty() && IsValidText(uid) && IsValidText(state.nickname) &&
           (!state.cover || (DownloadRecord::IsValidFileName(state.cover->fileName) &&
                             state.cover->size <= kMaxSize));
}

// The text for a message that must stay on one line.
std::string OneLine(std::string text) {
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    }
    return text;
}

// The time now in UTC, to the second, as "YYYYMMDDTHHMMSSZ".
std::string UtcStamp() {
    using namespace std::chrono;
    const auto now = floor<seconds>(system_clock::now());
    const auto day = floor<days>(now);
    const year_month_day date(day);
    const hh_mm_ss time(now - day);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d%02u%02uT%02d%02d%02dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return stamp;
}

// The system's words for `error`, in Chinese.
std::string Words(const std::error_code& error) {
    return codepage::Utf8FromGbk(SystemErrorText(error));
}

// Moves the unusable record file of `folder` aside and says so in `problem`.
void SetAside(const fs::path& folder, const std::string& fault, std::string* problem) {
    const fs::path record = folder / kDownloadRecordName;
    const std::string stem = std::string(kDownloadRecordName) + ".unreadable-" + UtcStamp();
    std::string aside;
    std::error_code cause;
    for (int attempt = 1; attempt <= 100; ++attempt) {
        const std::string name = attempt == 1 ? stem : stem + "-" + std::to_string(attempt);
        cause = files::RenameNoReplace(record, folder / name);
        if (!cause) {
            aside = name;
            break;
        }
        if (cause != std::errc::file_exists) break;
    }
    // The rename is tried even when `problem` is null, so an unusable file is moved aside either
    // way.
    if (!problem) return;
    *problem = "下载记录 " + OneLine((folder / kDownloadRecordName).string()) + " 无法使用（" +
               fault + "）；" +
               (aside.empty() ? "也无法移开（" + Words(cause) + "）" : "已改名为 " + aside) +
               "，本次从空记录开始";
}

// The three maps Read hands to a record: songs by share id, file name to share id, and users by
// uid.
struct Parsed {
    std::map<std::string, DownloadRecord::Entry, std::less<>> entries;
    std::map<std::string, std::string, std::less<>> owners;
    std::map<std::string, DownloadRecord::UserState, std::less<>> users;
};

// A member that is missing or not a string clears `ok` and gives the empty string, so a caller can
// read several members and check `ok` once.
std::string StringMember(const QJsonObject& object, const char* key, bool* ok) {
    const QJsonValue value = object.value(QLatin1StringView(key));
    if (!value.isString()) *ok = false;
    return value.toString().toStdString();
}

// The member `key` of `object` when it is there: a string, or nothing with `ok` cleared.
std::optional<std::string> OptionalString(const QJsonObject& object, const char* key, bool* ok) {
    const QJsonValue value = object.value(QLatin1StringView(key));
    if (value.isUndefined()) return std::nullopt;
    if (!value.isString()) *ok = false;
    return value.toString().toStdString();
}

// The member `key` of `object` when it is there: a whole number, or nothing with `ok` cleared.
std::optional<std::int64_t> OptionalInteger(const QJsonObject& object, const char* key, bool* ok) {
    const QJsonValue value = object.value(QLatin1StringView(key));
    if (value.isUndefined()) return std::nullopt;
    // Qt keeps a whole number of JSON exactly, as a 64-bit integer.
    const QVariant number = value.toVariant();
    if (number.typeId() != QMetaType::LongLong) {
        *ok = false;
        return std::nullopt;
    }
    return number.toLongLong();
}

// Reads the member "users" of the record into `users`; on failure returns false with the reason
// in `fault`.
bool ParseUsers(const QJsonObject& root,
                std::map<std::string, DownloadRecord::UserState, std::less<>>* users,
                std::string* fault) {
    // A missing "users" member means no users, which is how Serialise writes a record without any.
    const QJsonValue value = root.value(QLatin1StringView("users"));
    if (value.isUndefined()) return true;
    if (!value.isObject()) {
        *fault = "用户列表不是 JSON 对象";
        return false;
    }
    const QJsonObject list = value.toObject();
    for (auto user = list.begin(); user != list.end(); ++user) {
        std::string uid = user.key().toStdString();
        const std::string what = "用户 " + OneLine(uid);
        // `ok` starts false for a non-object. The reads below only ever clear it, so the single
        // check after them covers every member.
        bool ok = user.value().isObject();
        const QJsonObject object = user.value().toObject();
        DownloadRecord::UserState state{
            .nickname = OptionalString(object, "nickname", &ok).value_or(""),
            .lastFullWalkNs = OptionalInteger(object, "lastFullWalk", &ok),
            .lastBackupNs = OptionalInteger(object, "lastBackup", &ok)};
        if (const QJsonValue cover = object.value(QLatin1StringView("cover"));
            !cover.isUndefined()) {
            ok = ok && cover.isObject();
            const QJsonObject file = cover.toObject();
            const std::optional<std::int64_t> size = OptionalInteger(file, "size", &ok);
            const std::optional<std::int64_t> modified = OptionalInteger(file, "modified", &ok);
            // A cover needs both size and modified, and its size may not be negative. Reading
            // fileName inside the branch may still clear `ok`, which the check below catches.
            ok = ok && size && *size >= 0 && modified;
            if (ok) {
                state.cover = DownloadRecord::UserState::Cover{
                    .fileName = StringMember(file, "fileName", &ok),
                    .size = static_cast<std::uint64_t>(*size),
                    .modifiedNs = *modified};
            }
        }
        if (!ok || !IsValidUser(uid, state)) {
            *fault = what + "的记录不是所写的格式";
            return false;
        }
        users->emplace(std::move(uid), std::move(state));
    }
    return true;
}

// Reads the record's bytes; on failure returns nullopt with the reason in `fault`.
std::optional<Parsed> Parse(const QByteArray& bytes, std::string* fault) {
    if (bytes.isEmpty()) {
        *fault = "文件为空";
        return std::nullopt;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError) {
        *fault = "不是 JSON（" + error.errorString().toStdString() + "，第 " +
                 std::to_string(error.offset) + " 字节）";
        return std::nullopt;
    }
    if (!document.isObject()) {
        *fault = "不是 JSON 对象";
        return std::nullopt;
    }
    const QJsonObject root = document.object();
    const QJsonValue version = root.value(QLatin1StringView("version"));
    // toInteger(-1) gives -1 for a fractional number, so 1.5 is refused just as 2 is.
    if (!version.isDouble() || version.toInteger(-1) != kVersion) {
        *fault = "版本不是 " + std::to_string(kVersion);
        return std::nullopt;
    }
    const QJsonValue songs = root.value(QLatin1StringView("songs"));
    if (!songs.isArray()) {
        *fault = "没有歌曲列表";
        return std::nullopt;
    }
    Parsed parsed;
    const QJsonArray list = songs.toArray();
    for (qsizetype index = 0; index < list.size(); ++index) {
        const std::string song = "第 " + std::to_string(index + 1) + " 首歌";
        if (!list.at(index).isObject()) {
            *fault = song + "不是 JSON 对象";
            return std::nullopt;
        }
        const QJsonObject object = list.at(index).toObject();
        bool ok = true;
        DownloadRecord::Entry entry{.shareId = StringMember(object, "shareId", &ok),
                                    .fileName = StringMember(object, "fileName", &ok),
                                    .link = StringMember(object, "link", &ok)};
        const QJsonValue size = object.value(QLatin1StringView("size"));
        // A size that is no whole number becomes -1 and is refused below, along with a negative
        // one.
        const qint64 bytesOnDisk = size.isDouble() ? size.toInteger(-1) : -1;
        if (!ok) {
            *fault = song + "缺少以文字给出的分享 ID、文件名或链接";
            return std::nullopt;
        }
        if (bytesOnDisk < 0) {
            *fault = song + "的大小不是非负整数";
            return std::nullopt;
        }
        entry.size = static_cast<std::uint64_t>(bytesOnDisk);
        entry.modifiedNs = OptionalInteger(object, "modified", &ok);
        entry.posted = OptionalInteger(object, "posted", &ok);
        if (!ok) {
            *fault = song + "的修改时间或发布时间不是整数";
            return std::nullopt;
        }
        entry.uid = OptionalString(object, "uid", &ok).value_or("");
        entry.missingSince = OptionalString(object, "missingSince", &ok);
        if (!ok) {
            *fault = song + "的用户 UID 或消失日期不是文字";
            return std::nullopt;
        }
        if (const char* entryFault = EntryFault(entry)) {
            *fault = song + "的" + entryFault;
            return std::nullopt;
        }
        // File names are checked before share ids. Two songs at one file name, or one share id
        // listed twice, make the whole file unusable.
        if (!parsed.owners.emplace(entry.fileName, entry.shareId).second) {
            *fault = song + "与另一首歌的文件名相同";
            return std::nullopt;
        }
        std::string key = entry.shareId;
        if (!parsed.entries.emplace(std::move(key), std::move(entry)).second) {
            *fault = song + "与另一首歌的分享 ID 相同";
            return std::nullopt;
        }
    }
    if (!ParseUsers(root, &parsed.users, fault)) return std::nullopt;
    return parsed;
}

// One song of the record file, as one line of JSON.
std::string SongLine(const DownloadRecord::Entry& entry) {
    QJsonObject song{
        {QLatin1StringView("shareId"), QString::fromStdString(entry.shareId)},
        {QLatin1StringView("fileName"), QString::fromStdString(entry.fileName)},
        {QLatin1StringView("size"), QJsonValue(static_cast<qint64>(entry.size))},
        {QLatin1StringView("link"), QString::fromStdString(entry.link)},
    };
    if (entry.modifiedNs) {
        song.insert(QLatin1StringView("modified"),
                    QJsonValue(static_cast<qint64>(*entry.modifiedNs)));
    }
    if (entry.posted) {
        song.insert(QLatin1StringView("posted"), QJsonValue(static_cast<qint64>(*entry.posted)));
    }
    if (!entry.uid.empty()) {
        song.insert(QLatin1StringView("uid"), QString::fromStdString(entry.uid));
    }
    if (entry.missingSince) {
        song.insert(QLatin1StringView("missingSince"), QString::fromStdString(*entry.missingSince));
    }
    return QJsonDocument(song).toJson(QJsonDocument::Compact).toStdString();
}

// The users of the record file, one line each, as the members of its object "users".
std::vector<std::string> UserLines(
    const std::map<std::string, DownloadRecord::UserState, std::less<>>& users) {
    std::vector<std::string> lines;
    lines.reserve(users.size());
    for (const auto& [uid, state] : users) {
        QJsonObject user;
        if (!state.nickname.empty()) {
            user.insert(QLatin1StringView("nickname"), QString::fromStdString(state.nickname));
        }
        if (state.lastFullWalkNs) {
            user.insert(QLatin1StringView("lastFullWalk"),
                        QJsonValue(static_cast<qint64>(*state.lastFullWalkNs)));
        }
        if (state.lastBackupNs) {
            user.insert(QLatin1StringView("lastBackup"),
                        QJsonValue(static_cast<qint64>(*state.lastBackupNs)));
        }
        if (state.cover) {
            user.insert(
                QLatin1StringView("cover"),
                QJsonObject{
                    {QLatin1StringView("fileName"), QString::fromStdString(state.cover->fileName)},
                    {QLatin1StringView("size"), QJsonValue(static_cast<qint64>(state.cover->size))},
                    {QLatin1StringView("modified"),
                     QJsonValue(static_cast<qint64>(state.cover->modifiedNs))}});
        }
        // The key written as JSON writes a string: a one-element array, its brackets cut off.
        QByteArray key =
            QJsonDocument(QJsonArray{QString::fromStdString(uid)}).toJson(QJsonDocument::Compact);
        // For uid 12 the array is ["12"]; cutting the first and last byte leaves "12" with its
        // quotes and any JSON escapes in place.
        key = key.mid(1, key.size() - 2);
        lines.push_back(key.toStdString() + ": " +
                        QJsonDocument(user).toJson(QJsonDocument::Compact).toStdString());
    }
    return lines;
}

// The record file from its songs' lines (each song made once, when it is put, not at every save)
// and its users' lines.
QByteArray Serialise(const std::vector<std::string>& songLines,
                     const std::vector<std::string>& userLines) {
    QByteArray file = "{\n  \"songs\": [";
    for (std::size_t i = 0; i < songLines.size(); ++i) {
        file += i == 0 ? "\n    " : ",\n    ";
        file += QByteArrayView(songLines[i]);
    }
    file += songLines.empty() ? "],\n" : "\n  ],\n";
    if (!userLines.empty()) {
        file += "  \"users\": {";
        for (std::size_t i = 0; i < userLines.size(); ++i) {
            file += i == 0 ? "\n    " : ",\n    ";
            file += QByteArrayView(userLines[i]);
        }
        file += "\n  },\n";
    }
    file += "  \"version\": " + QByteArray::number(kVersion) + "\n}\n";
    return file;
}

// Writes `bytes` to the record file `target` through a temporary file in the same folder
// (kDownloadRecordTemporaryPrefix and six characters, an ordinary file), flushed to disk with the
// rename when `durable`, and gives the written file's stamp in `written`; on failure returns the
// cause and removes the temporary file.
std::error_code WriteReplacing(const fs::path& target, const QByteArray& bytes, bool durable,
                               files::FileStamp* written) {
    std::error_code cause;
    std::optional<files::PartialFile> file =
        files::PartialFile::Create(target.parent_path(), &cause, kDownloadRecordTemporaryPrefix);
    if (!file) return cause;
    // Room taken before the bytes come: a file without blocks still to be placed replaces the
    // old record without ext4 writing it out first (auto_da_alloc), which made each song's save
    // cost twice as much. Where room cannot be taken that way, the writes take it.
    file->Reserve(static_cast<std::uint64_t>(bytes.size()));
    if (!file->Write(bytes.constData(), static_cast<std::size_t>(bytes.size()), &cause)) {
        return cause;
    }
    // The stamp is taken from the open file before the commit, so it belongs to the bytes this
    // save wrote; MergeFromFile later compares it with the file on disk.
    const std::optional<files::FileStatus> status = file->Status(&cause);
    if (!status) return cause;
    *written = status->stamp;
    // Some file systems report a failed write only at the close; a durable commit flushes
    // first, which reports it there.
    if (!durable && !file->Close(&cause)) return cause;
    // The rename replaces a symbolic link at `target`, never writing through it.
    if (!file->Commit(target, &cause, true,
                      durable ? files::PartialFile::Durability::Flushed
                              : files::PartialFile::Durability::Cached)) {
        return cause;
    }
    return {};
}

}  // namespace

// An empty record for `folder`, as Read gives for an absent or unusable file; its stamp_ stays
// unset.
DownloadRecord::DownloadRecord(fs::path folder) : folder_(std::move(folder)) {}

// lines_ starts empty here; Save makes each loaded song's line the first time it writes.
DownloadRecord::DownloadRecord(fs::path folder, EntryMap entries, OwnerMap owners, UserMap users,
                               std::optional<Stamp> stamp)
    : folder_(std::move(folder)),
      entries_(std::move(entries)),
      owners_(std::move(owners)),
      users_(std::move(users)),
      stamp_(stamp) {}

// Moves every piece of state except the locks. No lock of `other` is taken, so neither object may
// be in use on another thread during the move.
DownloadRecord::DownloadRecord(DownloadRecord&& other) noexcept
    : folder_(std::move(other.folder_)),
      entries_(std::move(other.entries_)),
      owners_(std::move(other.owners_)),
      lines_(std::move(other.lines_)),
      users_(std::move(other.users_)),
      generation_(other.generation_),
      putHere_(std::move(other.putHere_)),
      usersPutHere_(std::move(other.usersPutHere_)),
      savedGeneration_(other.savedGeneration_),
      durableGeneration_(other.durableGeneration_),
      stamp_(other.stamp_) {}

DownloadRecord& DownloadRecord::operator=(DownloadRecord&& other) noexcept {
    if (this != &other) {
        folder_ = std::move(other.folder_);
        entries_ = std::move(other.entries_);
        owners_ = std::move(other.owners_);
        lines_ = std::move(other.lines_);
        users_ = std::move(other.users_);
        generation_ = other.generation_;
        putHere_ = std::move(other.putHere_);
        usersPutHere_ = std::move(other.usersPutHere_);
        savedGeneration_ = other.savedGeneration_;
        durableGeneration_ = other.durableGeneration_;
        stamp_ = other.stamp_;
    }
    return *this;
}

// `problem` is cleared first and stays empty when the file was absent or good. On a fault the file
// is renamed aside and the empty record from Read is returned. If SetAside throws, `problem` is
// emptied again.
DownloadRecord DownloadRecord::Load(const fs::path& folder, std::string* problem) {
    std::string fault;
    DownloadRecord record = Read(folder, &fault);
    if (problem) problem->clear();
    if (fault.empty()) return record;
    try {
        SetAside(folder, fault, problem);
    } catch (const std::exception&) {
        if (problem) problem->clear();
    }
    return record;
}

// Reads the way Load does, but drops the fault and leaves the file where it is.
DownloadRecord DownloadRecord::Peek(const fs::path& folder) {
    std::string fault;
    return Read(folder, &fault);
}

// A fault leaves its text in `fault` and gives an empty record. An absent file, or a folder path
// that is not a directory, also gives an empty record but leaves `fault` untouched.
DownloadRecord DownloadRecord::Read(const fs::path& folder, std::string* fault) {
    const fs::path record = folder / kDownloadRecordName;
    std::string& why = *fault;
    try {
        // A link is never read through, and a FIFO at the name cannot hang the open.
        std::error_code error;
        const files::FileDescriptor file =
            files::OpenNoFollow(record, files::FileAccess::Read, &error);
        std::optional<files::FileStatus> status;
        if (!file) {
            if (error == std::errc::no_such_file_or_directory ||
                error == std::errc::not_a_directory) {
                return DownloadRecord(folder);
            }
            // A link at the record's name fails the no-follow open with too many link levels,
            // which gets its own text.
            why = error == std::errc::too_many_symbolic_link_levels ? "是符号链接"
                                                                    : "无法打开：" + Words(error);
        } else if (!(status = files::StatusOf(file.get(), &error))) {
            why = "无法读取其状态：" + Words(error);
        } else if (!status->regular) {
            why = "不是普通文件";
        } else {
            std::string bytes;
            // Bounded while reading, since the file may grow after its status was read.
            error = files::ReadWholeFile(file.get(), kMaxDownloadRecordBytes, &bytes);
            if (error == std::errc::file_too_large) {
                // The limit is shown in whole MiB, so a 16 MiB limit reads "大于 16 MiB".
                why = "大于 " + std::to_string(kMaxDownloadRecordBytes >> 20) + " MiB";
            } else if (error) {
                why = "无法读取：" + Words(error);
            } else if (std::optional<Parsed> parsed =
                           Parse(QByteArray::fromRawData(bytes.data(),
                                                         static_cast<qsizetype>(bytes.size())),
                                 &why)) {
                // The file as opened: one another writer puts at the name meanwhile is another
                // file, which the next Save merges.
                return DownloadRecord(folder, std::move(parsed->entries), std::move(parsed->owners),
                                      std::move(parsed->users), status->stamp);
            }
        }
    } catch (const std::exception& error) {
        // Allocation failures and the like: the record is unusable rather than the run.
        why = std::string("无法读取（") + error.what() + "）";
    }
    return DownloadRecord(folder);
}

// Returns a copy, so the entry stays valid after the lock is released and after later Puts.
std::optional<DownloadRecord::Entry> DownloadRecord::Find(std::string_view shareId) const {
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(shareId);
    if (found == entries_.end()) return std::nullopt;
    return found->second;
}

// Relies on each owner naming a share id that is present in entries_, which Parse, Put and the
// merge keep true.
std::optional<DownloadRecord::Entry> DownloadRecord::OwnerOf(std::string_view fileName) const {
    std::lock_guard lock(mutex_);
    const auto owner = owners_.find(fileName);
    if (owner == owners_.end()) return std::nullopt;
    return entries_.find(owner->second)->second;
}

std::optional<DownloadRecord::Entry> DownloadRecord::FindPresent(std::string_view shareId) const {
    std::optional<Entry> entry = Find(shareId);
    if (!entry || PresenceOf(*entry) == Presence::Missing) return std::nullopt;
    return entry;
}

// Checked in order. An invalid entry, or a path that is not a regular file, is Missing. A size or
// stored modification time that differs is Changed: an entry of 1000 bytes found with 1200 gives
// Changed.
DownloadRecord::Presence DownloadRecord::PresenceOf(const Entry& entry) const {
    if (EntryFault(entry)) return Presence::Missing;
    const std::optional<files::FileStatus> status = files::StatusAt(folder_ / entry.fileName);
    if (!status || !status->regular) return Presence::Missing;
    const bool asWritten = status->size == entry.size &&
                           (!entry.modifiedNs || *entry.modifiedNs == status->stamp.modifiedNs);
    if (!asWritten) return Presence::Changed;
    // An error page an earlier version took for the song is none: it is fetched again.
    return IsDocumentFile(folder_ / entry.fileName) ? Presence::Missing : Presence::Whole;
}

// The JSON line is built before the lock, so mutex_ is not held during that work. Example: song A
// put at a.m4a and then at b.m4a frees a.m4a. Song B then put at b.m4a drops A from entries_ and
// lines_ entirely.
bool DownloadRecord::Put(Entry entry) {
    if (EntryFault(entry)) return false;
    std::string line = SongLine(entry);
    std::lock_guard lock(mutex_);
    // The song's earlier file name no longer belongs to it.
    if (const auto earlier = entries_.find(entry.shareId); earlier != entries_.end()) {
        owners_.erase(earlier->second.fileName);
    }
    // Another song whose file this one has replaced is no longer on disk.
    if (const auto owner = owners_.find(entry.fileName);
        owner != owners_.end() && owner->second != entry.shareId) {
        entries_.erase(owner->second);
        lines_.erase(owner->second);
        owners_.erase(owner);
    }
    owners_.insert_or_assign(entry.fileName, entry.shareId);
    lines_.insert_or_assign(entry.shareId, std::move(line));
    // putHere_ keeps the generation of this song's latest put here; MergeFromFile passes it to the
    // merge.
    putHere_.insert_or_assign(entry.shareId, ++generation_);
    std::string key = entry.shareId;
    entries_.insert_or_assign(std::move(key), std::move(entry));
    return true;
}

std::size_t DownloadRecord::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

// A linear scan over every song, copying the matches while the lock is held.
std::vector<DownloadRecord::Entry> DownloadRecord::SongsOf(std::string_view uid) const {
    std::vector<Entry> songs;
    std::lock_guard lock(mutex_);
    for (const auto& [key, entry] : entries_) {
        if (entry.uid == uid) songs.push_back(entry);
    }
    return songs;
}

// Uids from the songs and from the users together; songs without a uid add nothing.
std::set<std::string, std::less<>> DownloadRecord::Uids() const {
    std::set<std::string, std::less<>> uids;
    std::lock_guard lock(mutex_);
    for (const auto& [key, entry] : entries_) {
        if (!entry.uid.empty()) uids.insert(entry.uid);
    }
    for (const auto& [uid, state] : users_) uids.insert(uid);
    return uids;
}

std::optional<DownloadRecord::UserState> DownloadRecord::User(std::string_view uid) const {
    std::lock_guard lock(mutex_);
    const auto found = users_.find(uid);
    if (found == users_.end()) return std::nullopt;
    return found->second;
}

// usersPutHere_ keeps each state put in this process, so MergeFromFile can lay them over the users
// it finds in the file.
bool DownloadRecord::PutUser(std::string uid, UserState state) {
    if (!IsValidUser(uid, state)) return false;
    std::lock_guard lock(mutex_);
    usersPutHere_.insert_or_assign(uid, state);
    users_.insert_or_assign(std::move(uid), std::move(state));
    ++generation_;
    return true;
}

// When `error` is null the cause goes to a local. saveMutex_ keeps saves one at a time, while
// mutex_ is held only for the checks and the snapshot, so Put can go on during the write.
bool DownloadRecord::Save(std::error_code* error, Flush flush) {
    std::error_code scratch;
    std::error_code& cause = error ? *error : scratch;
    cause.clear();
    try {
        std::lock_guard saving(saveMutex_);
        {
            std::lock_guard lock(mutex_);
            // Example: after a Put that reaches generation 5 and a cached save, savedGeneration_
            // is 5 but durableGeneration_ may still be 3, so a durable save still writes and
            // flushes.
            if (generation_ == (flush == Flush::Durable ? durableGeneration_ : savedGeneration_)) {
                return true;
            }
        }
        // Merged first, so the snapshot holds the songs another writer added since this record
        // last read or wrote the file.
        MergeFromFile();
        std::vector<std::string> snapshot;
        std::vector<std::string> users;
        std::uint64_t generation;
        {
            std::lock_guard lock(mutex_);
            generation = generation_;
            users = UserLines(users_);
            snapshot.reserve(entries_.size());
            for (const auto& [shareId, entry] : entries_) {
                // Songs loaded with the record get their lines at the first save.
                auto line = lines_.find(shareId);
                // The cache is filled while mutex_ is held, which is what allows lines_ to change
                // during the snapshot.
                if (line == lines_.end()) line = lines_.emplace(shareId, SongLine(entry)).first;
                snapshot.push_back(line->second);
            }
        }
        files::FileStamp written;
        cause = WriteReplacing(folder_ / kDownloadRecordName, Serialise(snapshot, users),
                               flush == Flush::Durable, &written);
        if (cause) return false;
        // Keeping the written file's stamp lets the next MergeFromFile see that the file is still
        // this save's own and skip reading it.
        stamp_ = written;
        savedGeneration_ = generation;
        if (flush == Flush::Durable) durableGeneration_ = generation;
        return true;
    } catch (const std::exception&) {
        // Any std::exception is reported as not_enough_memory, and the file on disk is left as it
        // was or as far as the write got.
        cause = std::make_error_code(std::errc::not_enough_memory);
        return false;
    }
}

// Allows a single path component of at most kMaxFileNameBytes bytes. Names starting with
// kDownloadRecordName, such as the copies SetAside makes, and the lock file's name are refused, so
// no song can be written over them.
bool DownloadRecord::IsValidFileName(std::string_view name) {
    return !name.empty() && name.size() <= kMaxFileNameBytes && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos &&
           !name.starts_with(kDownloadRecordName) && name != kFolderLockName && IsValidText(name);
}

// Called only from Save, under saveMutex_. Nothing is done when the file's stamp equals the one
// last read or written here, or when there is no file and none was ever seen.
void DownloadRecord::MergeFromFile() {
    const std::optional<files::FileStatus> status = files::StatusAt(folder_ / kDownloadRecordName);
    if (status ? stamp_ == status->stamp : !stamp_) return;
    // A file that cannot be used has nothing to merge and is replaced, as before the merge.
    std::string fault;
    // An unusable file reads as empty, so the merge keeps only this record's songs and the save
    // then replaces the file.
    DownloadRecord file = Read(folder_, &fault);
    std::lock_guard lock(mutex_);
    // The merge gets the file's songs and owners, the songs held here, and putHere_ with the
    // generation of each song put in this process.
    RecordSongs merged =
        MergeRecordSongs({.entries = std::move(file.entries_), .owners = std::move(file.owners_)},
                         entries_, putHere_);
    EntryMap& entries = merged.entries;
    // Lines kept for songs whose entry the file changed or dropped no longer hold.
    for (auto line = lines_.begin(); line != lines_.end();) {
        const auto now = entries.find(line->first);
        const auto before = entries_.find(line->first);
        const bool same =
            now != entries.end() && before != entries_.end() && now->second == before->second;
        line = same ? std::next(line) : lines_.erase(line);
    }
    entries_ = std::move(entries);
    owners_ = std::move(merged.owners);
    // The file's users, those only this record knew, and those put here over them all.
    file.users_.merge(users_);
    users_ = std::move(file.users_);
    for (const auto& [uid, state] : usersPutHere_) users_.insert_or_assign(uid, state);
    // The stamp of the file just read, or none when it was absent. Save replaces it with the stamp
    // of the file it writes.
    stamp_ = file.stamp_;
}

}  // namespace backup
