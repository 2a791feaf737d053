#include "backup/DownloadRecord.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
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
#include <QUtf8StringView>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files/FolderLock.h"
#include "backup/SafeFileName.h"

namespace files {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMaxSize = std::numeric_limits<std::int64_t>::max();
constexpr int kVersion = 1;

std::error_code LastError() { return std::error_code(errno, std::generic_category()); }

// Owns a file descriptor.
class Descriptor {
public:
    explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (descriptor_ >= 0) ::close(descriptor_);
    }
    int get() const { return descriptor_; }
    explicit operator bool() const { return descriptor_ >= 0; }
    // Closes now, so that a failing close is seen; true when it succeeded.
    bool Close() { return ::close(std::exchange(descriptor_, -1)) == 0; }

private:
    int descriptor_;
};

bool IsValidText(std::string_view text) {
    return text.find('\0') == std::string_view::npos &&
           QUtf8StringView(text.data(), static_cast<qsizetype>(text.size())).isValidUtf8();
}

// Why `entry` may not be recorded; null when it may.
const char* EntryFault(const DownloadRecord::Entry& entry) {
    if (entry.shareId.empty() || !IsValidText(entry.shareId)) {
        return "a share id that is empty, not UTF-8 or holds a NUL";
    }
    if (!DownloadRecord::IsValidFileName(entry.fileName)) {
        return "a file name that is not a bare file name in the folder";
    }
    if (!IsValidText(entry.link)) return "a link that is not UTF-8 or holds a NUL";
    if (entry.size > kMaxSize) return "a size that is too large";
    return nullptr;
}

// The text for a message that must stay on one line.
std::string OneLine(std::string text) {
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    }
    return text;
}

std::string UtcStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    return stamp;
}

// Renames `from` to `to` unless something already stands at `to`.
bool RenameNoReplace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) return false;
    // The file system cannot refuse to replace; look first instead.
    struct stat st;
    if (::lstat(to.c_str(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::rename(from.c_str(), to.c_str()) == 0;
}

// Moves the unusable record file of `folder` aside and says so in `problem`.
void SetAside(const fs::path& folder, const std::string& fault, std::string* problem) {
    const fs::path record = folder / kDownloadRecordName;
    const std::string stem = std::string(kDownloadRecordName) + ".unreadable-" + UtcStamp();
    std::string aside;
    std::error_code cause;
    for (int attempt = 1; attempt <= 100; ++attempt) {
        const std::string name = attempt == 1 ? stem : stem + "-" + std::to_string(attempt);
        if (RenameNoReplace(record, folder / name)) {
            aside = name;
            break;
        }
        cause = LastError();
        if (cause != std::errc::file_exists) break;
    }
    if (!problem) return;
    *problem = "The download record " + OneLine((folder / kDownloadRecordName).string()) +
               " could not be used (" + fault + "); " +
               (aside.empty() ? "it could not be set aside (" + cause.message() + ")"
                              : "it was renamed to " + aside) +
               ", and the run starts with an empty record.";
}

struct Parsed {
    std::map<std::string, DownloadRecord::Entry, std::less<>> entries;
    std::map<std::string, std::string, std::less<>> owners;
};

std::string StringMember(const QJsonObject& object, const char* key, bool* ok) {
    const QJsonValue value = object.value(QLatin1StringView(key));
    if (!value.isString()) *ok = false;
    return value.toString().toStdString();
}

// Reads the record's bytes; on failure returns nullopt with the reason in `fault`.
std::optional<Parsed> Parse(const QByteArray& bytes, std::string* fault) {
    if (bytes.isEmpty()) {
        *fault = "it is empty";
        return std::nullopt;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError) {
        *fault = "not JSON: " + error.errorString().toStdString() + " at byte " +
                 std::to_string(error.offset);
        return std::nullopt;
    }
    if (!document.isObject()) {
        *fault = "not a JSON object";
        return std::nullopt;
    }
    const QJsonObject root = document.object();
    const QJsonValue version = root.value(QLatin1StringView("version"));
    if (!version.isDouble() || version.toInteger(-1) != kVersion) {
        *fault = "its version is not " + std::to_string(kVersion);
        return std::nullopt;
    }
    const QJsonValue songs = root.value(QLatin1StringView("songs"));
    if (!songs.isArray()) {
        *fault = "it has no list of songs";
        return std::nullopt;
    }
    Parsed parsed;
    const QJsonArray list = songs.toArray();
    for (qsizetype index = 0; index < list.size(); ++index) {
        const std::string song = "song " + std::to_string(index + 1) + " ";
        if (!list.at(index).isObject()) {
            *fault = song + "is not a JSON object";
            return std::nullopt;
        }
        const QJsonObject object = list.at(index).toObject();
        bool ok = true;
        DownloadRecord::Entry entry{.shareId = StringMember(object, "shareId", &ok),
                                    .fileName = StringMember(object, "fileName", &ok),
                                    .link = StringMember(object, "link", &ok)};
        const QJsonValue size = object.value(QLatin1StringView("size"));
        const qint64 bytesOnDisk = size.isDouble() ? size.toInteger(-1) : -1;
        if (!ok) {
            *fault = song + "lacks a share id, file name or link given as text";
            return std::nullopt;
        }
        if (bytesOnDisk < 0) {
            *fault = song + "has a size that is not a non-negative whole number";
            return std::nullopt;
        }
        entry.size = static_cast<std::uint64_t>(bytesOnDisk);
        if (const char* entryFault = EntryFault(entry)) {
            *fault = song + "has " + entryFault;
            return std::nullopt;
        }
        if (!parsed.owners.emplace(entry.fileName, entry.shareId).second) {
            *fault = song + "repeats another song's file name";
            return std::nullopt;
        }
        std::string key = entry.shareId;
        if (!parsed.entries.emplace(std::move(key), std::move(entry)).second) {
            *fault = song + "repeats another song's share id";
            return std::nullopt;
        }
    }
    return parsed;
}

// One song of the record file, as one line of JSON.
std::string SongLine(const DownloadRecord::Entry& entry) {
    return QJsonDocument(
               QJsonObject{
                   {QLatin1StringView("shareId"), QString::fromStdString(entry.shareId)},
                   {QLatin1StringView("fileName"), QString::fromStdString(entry.fileName)},
                   {QLatin1StringView("size"), QJsonValue(static_cast<qint64>(entry.size))},
                   {QLatin1StringView("link"), QString::fromStdString(entry.link)},
               })
        .toJson(QJsonDocument::Compact)
        .toStdString();
}

// The record file from its songs' lines: each song made once, when it is put, not at every save.
QByteArray Serialise(const std::vector<std::string>& songLines) {
    QByteArray file = "{\n  \"songs\": [";
    for (std::size_t i = 0; i < songLines.size(); ++i) {
        file += i == 0 ? "\n    " : ",\n    ";
        file += QByteArrayView(songLines[i]);
    }
    file += songLines.empty() ? "],\n" : "\n  ],\n";
    file += "  \"version\": " + QByteArray::number(kVersion) + "\n}\n";
    return file;
}

bool WriteAll(int descriptor, const char* bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(descriptor, bytes, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Writes `bytes` to `target` through a temporary file in the same folder, flushed to disk when
// `durable`, and gives the written file's status in `written`; on failure returns the cause and
// removes the temporary file.
std::error_code WriteReplacing(const fs::path& target, const QByteArray& bytes, bool durable,
                               struct stat* written) {
    std::string temporary = target.string() + ".tmp-XXXXXX";
    Descriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!file) return LastError();
    std::error_code cause;
    // Room taken before the bytes come: a file without blocks still to be placed replaces the
    // old record without ext4 writing it out first (auto_da_alloc), which made each song's save
    // cost twice as much. Where room cannot be taken that way, the writes take it.
    (void)::fallocate(file.get(), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes.size()));
    // mkostemp makes the file private to its owner; the record is an ordinary file.
    if (::fchmod(file.get(), 0644) != 0 ||
        !WriteAll(file.get(), bytes.constData(), static_cast<std::size_t>(bytes.size())) ||
        (durable && ::fsync(file.get()) != 0) || ::fstat(file.get(), written) != 0 ||
        !file.Close() || ::rename(temporary.c_str(), target.c_str()) != 0) {
        cause = LastError();
        ::unlink(temporary.c_str());
        return cause;
    }
    if (!durable) return cause;
    // Make the rename itself durable. The new record is in place whether or not this succeeds,
    // so a failure here is not reported as a failed save.
    const fs::path folderPath = target.has_parent_path() ? target.parent_path() : fs::path(".");
    Descriptor folder(::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder) ::fsync(folder.get());
    return cause;
}

}  // namespace

DownloadRecord::Stamp DownloadRecord::StampOf(const struct stat& st) {
    return {.device = st.st_dev,
            .inode = st.st_ino,
            .size = st.st_size,
            .modifiedNs = st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec};
}

DownloadRecord::DownloadRecord(fs::path folder) : folder_(std::move(folder)) {}

DownloadRecord::DownloadRecord(fs::path folder, EntryMap entries, OwnerMap owners,
                               std::optional<Stamp> stamp)
    : folder_(std::move(folder)),
      entries_(std::move(entries)),
      owners_(std::move(owners)),
      stamp_(stamp) {}

DownloadRecord::DownloadRecord(DownloadRecord&& other) noexcept
    : folder_(std::move(other.folder_)),
      entries_(std::move(other.entries_)),
      owners_(std::move(other.owners_)),
      lines_(std::move(other.lines_)),
      generation_(other.generation_),
      putHere_(std::move(other.putHere_)),
      savedGeneration_(other.savedGeneration_),
      durableGeneration_(other.durableGeneration_),
      stamp_(other.stamp_) {}

DownloadRecord& DownloadRecord::operator=(DownloadRecord&& other) noexcept {
    if (this != &other) {
        folder_ = std::move(other.folder_);
        entries_ = std::move(other.entries_);
        owners_ = std::move(other.owners_);
        lines_ = std::move(other.lines_);
        generation_ = other.generation_;
        putHere_ = std::move(other.putHere_);
        savedGeneration_ = other.savedGeneration_;
        durableGeneration_ = other.durableGeneration_;
        stamp_ = other.stamp_;
    }
    return *this;
}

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

DownloadRecord DownloadRecord::Peek(const fs::path& folder) {
    std::string fault;
    return Read(folder, &fault);
}

DownloadRecord DownloadRecord::Read(const fs::path& folder, std::string* fault) {
    const fs::path record = folder / kDownloadRecordName;
    std::string& why = *fault;
    try {
        // O_NOFOLLOW: a link is never read through. O_NONBLOCK: a FIFO at the name cannot hang
        // the open.
        Descriptor file(::open(record.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        struct stat st;
        if (!file) {
            if (errno == ENOENT || errno == ENOTDIR) return DownloadRecord(folder);
            why = errno == ELOOP ? "it is a symbolic link"
                                 : "it cannot be opened: " + LastError().message();
        } else if (::fstat(file.get(), &st) != 0) {
            why = "its status cannot be read: " + LastError().message();
        } else if (!S_ISREG(st.st_mode)) {
            why = "it is not a regular file";
        } else {
            QByteArray bytes;
            char buffer[65536];
            for (;;) {
                const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
                if (got < 0 && errno == EINTR) continue;
                if (got < 0) {
                    why = "it cannot be read: " + LastError().message();
                    break;
                }
                if (got == 0) break;
                // Checked while reading as well, since the file may grow after fstat.
                if (static_cast<std::uintmax_t>(bytes.size() + got) > kMaxDownloadRecordBytes) {
                    why = "it is larger than " + std::to_string(kMaxDownloadRecordBytes >> 20) +
                          " MiB";
                    break;
                }
                bytes.append(buffer, got);
            }
            if (why.empty()) {
                if (std::optional<Parsed> parsed = Parse(bytes, &why)) {
                    // The file as opened: one another writer puts at the name meanwhile is
                    // another file, which the next Save merges.
                    return DownloadRecord(folder, std::move(parsed->entries),
                                          std::move(parsed->owners), StampOf(st));
                }
            }
        }
    } catch (const std::exception& error) {
        // Allocation failures and the like: the record is unusable rather than the run.
        why = std::string("it cannot be read: ") + error.what();
    }
    return DownloadRecord(folder);
}

std::optional<DownloadRecord::Entry> DownloadRecord::Find(std::string_view shareId) const {
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(shareId);
    if (found == entries_.end()) return std::nullopt;
    return found->second;
}

std::optional<DownloadRecord::Entry> DownloadRecord::OwnerOf(std::string_view fileName) const {
    std::lock_guard lock(mutex_);
    const auto owner = owners_.find(fileName);
    if (owner == owners_.end()) return std::nullopt;
    return entries_.find(owner->second)->second;
}

bool DownloadRecord::IsPresent(const Entry& entry) const {
    if (EntryFault(entry)) return false;
    struct stat st;
    return ::lstat((folder_ / entry.fileName).c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           static_cast<std::uint64_t>(st.st_size) == entry.size;
}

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
    putHere_.insert_or_assign(entry.shareId, ++generation_);
    std::string key = entry.shareId;
    entries_.insert_or_assign(std::move(key), std::move(entry));
    return true;
}

std::size_t DownloadRecord::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

bool DownloadRecord::Save(std::error_code* error, Flush flush) {
    std::error_code scratch;
    std::error_code& cause = error ? *error : scratch;
    cause.clear();
    try {
        std::lock_guard saving(saveMutex_);
        {
            std::lock_guard lock(mutex_);
            if (generation_ == (flush == Flush::Durable ? durableGeneration_ : savedGeneration_)) {
                return true;
            }
        }
        MergeFromFile();
        std::vector<std::string> snapshot;
        std::uint64_t generation;
        {
            std::lock_guard lock(mutex_);
            generation = generation_;
            snapshot.reserve(entries_.size());
            for (const auto& [shareId, entry] : entries_) {
                // Songs loaded with the record get their lines at the first save.
                auto line = lines_.find(shareId);
                if (line == lines_.end()) line = lines_.emplace(shareId, SongLine(entry)).first;
                snapshot.push_back(line->second);
            }
        }
        struct stat written;
        cause = WriteReplacing(folder_ / kDownloadRecordName, Serialise(snapshot),
                               flush == Flush::Durable, &written);
        if (cause) return false;
        stamp_ = StampOf(written);
        savedGeneration_ = generation;
        if (flush == Flush::Durable) durableGeneration_ = generation;
        return true;
    } catch (const std::exception&) {
        cause = std::make_error_code(std::errc::not_enough_memory);
        return false;
    }
}

bool DownloadRecord::IsValidFileName(std::string_view name) {
    return !name.empty() && name.size() <= kMaxFileNameBytes && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos &&
           !name.starts_with(kDownloadRecordName) && name != kFolderLockName && IsValidText(name);
}

void DownloadRecord::MergeFromFile() {
    struct stat st;
    const fs::path path = folder_ / kDownloadRecordName;
    const bool present = ::lstat(path.c_str(), &st) == 0;
    if (present ? stamp_ == StampOf(st) : !stamp_) return;
    // A file that cannot be used has nothing to merge and is replaced, as before the merge.
    std::string fault;
    DownloadRecord file = Read(folder_, &fault);
    std::lock_guard lock(mutex_);
    // The file's songs, then those only this object knew where nothing there contradicts them,
    // then this object's own puts in the order they were made.
    EntryMap entries = std::move(file.entries_);
    OwnerMap owners = std::move(file.owners_);
    for (const auto& [shareId, entry] : entries_) {
        if (putHere_.contains(shareId) || entries.contains(shareId) ||
            owners.contains(entry.fileName)) {
            continue;
        }
        owners.emplace(entry.fileName, shareId);
        entries.emplace(shareId, entry);
    }
    std::vector<std::pair<std::uint64_t, const Entry*>> puts;
    for (const auto& [shareId, generation] : putHere_) {
        // A song whose file a later put of this object's took is gone from the record.
        if (const auto own = entries_.find(shareId); own != entries_.end()) {
            puts.emplace_back(generation, &own->second);
        }
    }
    std::sort(puts.begin(), puts.end());
    for (const auto& [generation, entry] : puts) {
        if (const auto earlier = entries.find(entry->shareId); earlier != entries.end()) {
            owners.erase(earlier->second.fileName);
        }
        if (const auto owner = owners.find(entry->fileName);
            owner != owners.end() && owner->second != entry->shareId) {
            entries.erase(owner->second);
            owners.erase(owner);
        }
        owners.insert_or_assign(entry->fileName, entry->shareId);
        entries.insert_or_assign(entry->shareId, *entry);
    }
    // Lines kept for songs whose entry the file changed or dropped no longer hold.
    for (auto line = lines_.begin(); line != lines_.end();) {
        const auto now = entries.find(line->first);
        const auto before = entries_.find(line->first);
        const bool same =
            now != entries.end() && before != entries_.end() && now->second == before->second;
        line = same ? std::next(line) : lines_.erase(line);
    }
    entries_ = std::move(entries);
    owners_ = std::move(owners);
    stamp_ = file.stamp_;
}

}  // namespace files
