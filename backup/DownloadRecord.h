#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/files/FileStatus.h"

namespace backup {

// The name of the record file in a download folder (hidden).
inline constexpr std::string_view kDownloadRecordName = ".karaoke-downloads.json";

// What the names of the record's temporary files start with (six letters or digits follow): each
// save writes one and renames it over the record.
inline constexpr std::string_view kDownloadRecordTemporaryPrefix = ".karaoke-downloads.json.tmp-";
static_assert(kDownloadRecordTemporaryPrefix.starts_with(kDownloadRecordName));

// The name of the lock file beside the record (hidden), held by the run that writes the folder.
inline constexpr std::string_view kFolderLockName = ".karaoke-downloads.lock";

// Largest record file Load reads; a larger one is set aside.
inline constexpr std::uintmax_t kMaxDownloadRecordBytes = 16 * 1024 * 1024;

// What a download folder holds from earlier runs: for each song written there, its share id,
// its file name, its size, its modification time, its link and its user, kept in the folder's
// record file so that a later run fetches only the songs whose files are missing, and leaves alone
// those the user changed since; and for each user backed up there, when a walk last read all of
// the user's songs, so that a later walk may read only what is new.
//
// The file is UTF-8 JSON:
//   {"songs": [{"fileName": "...", "link": "...", "missingSince": "2026-12-01",
//               "modified": 1700000000123456789, "posted": 1700000000, "shareId": "...",
//               "size": 123, "uid": "..."}, ...],
//    "users": {"<uid>": {"cover": {"fileName": "cover.png", "modified": 1700000000123456789,
//                                  "size": 123},
//                        "lastBackup": 1700000000123456789,
//                        "lastFullWalk": 1700000000123456789, "nickname": "..."}, ...},
//    "version": 1}
// Songs are listed by their key (SongKey): the share id, or the media address of a song the feed
// gave none, under the member "shareId" either way (older records hold share ids only); keys and
// file names are each unique; a file name is a bare name in the folder. "modified" (nanoseconds
// since the Unix epoch), "uid", "missingSince", "posted" and "users" are missing from older
// records, and each is left out while it says nothing; the times of "users" are nanoseconds since
// the Unix epoch too, "posted" is in seconds. Other members are ignored on reading.
//
// File names are checked on Load and on Put, so no entry ever names a file outside the folder.
// Every member may be called from several threads at once; moving a record is not thread-safe.
class DownloadRecord {
public:
    struct Entry {
        std::string shareId;     // the song's key (SongKey): non-empty, UTF-8, no NUL
        std::string fileName;    // a bare file name in the folder, UTF-8 (see IsValidFileName)
        std::string link;        // UTF-8, no NUL
        std::uint64_t size = 0;  // bytes, at most INT64_MAX
        // The file's modification time as the program left it, nanoseconds since the Unix
        // epoch; nullopt in entries of older records.
        std::optional<std::int64_t> modifiedNs;
        // The UID of the user whose walk listed the song, UTF-8 without NUL; empty in entries of
        // older records.
        std::string uid;
        // The local day ("YYYY-MM-DD") a walk of all the user's songs first found this one gone
        // from the service; nullopt while the service lists it.
        std::optional<std::string> missingSince;
        // When the song was posted, as the feed gives it (Unix seconds), for the order of songs
        // a walk did not list; nullopt when unknown.
        std::optional<std::int64_t> posted;

        bool operator==(const Entry&) const = default;
    };

    // What the record keeps of one user backed up into the folder.
    struct UserState {
        std::string nickname;  // UTF-8 without NUL, as the last lookup gave it; may be empty
        // When a walk last read every page of the user's songs (ns since the Unix epoch).
        std::optional<std::int64_t> lastFullWalkNs;
        // When a download of the user into this folder last ended, not stopped (ns since the
        // Unix epoch).
        std::optional<std::int64_t> lastBackupNs;
        // The cover the program wrote into the folder from the user's avatar, as it left it.
        struct Cover {
            std::string fileName;  // a bare file name in the folder (IsValidFileName)
            std::uint64_t size = 0;
            std::int64_t modifiedNs = 0;  // since the Unix epoch
            bool operator==(const Cover&) const = default;
        };
        std::optional<Cover> cover;

        bool operator==(const UserState&) const = default;
    };

    // Reads the record of `folder`. No record file (or no folder) gives an empty record. A record
    // that cannot be used (unreadable, not JSON, another shape, a bad entry, duplicate share ids
    // or file names, larger than kMaxDownloadRecordBytes, not a regular file, a symbolic link,
    // which is never followed) is renamed aside to "<kDownloadRecordName>.unreadable-<UTC time>"
    // and the record starts empty. When `problem` is not null it receives one line of Chinese
    // (UTF-8) saying what was wrong and what became of the file, or is cleared when nothing was.
    // Never throws.
    static DownloadRecord Load(const std::filesystem::path& folder, std::string* problem = nullptr);
    // Reads the record of `folder` as Load does, but leaves an unusable record file where it is
    // (the record is then empty): for a reader that changes nothing in the folder.
    static DownloadRecord Peek(const std::filesystem::path& folder);

    // An empty record of `folder`, as Load gives for a folder without a record file.
    explicit DownloadRecord(std::filesystem::path folder);

    DownloadRecord(DownloadRecord&& other) noexcept;
    DownloadRecord& operator=(DownloadRecord&& other) noexcept;

    const std::filesystem::path& folder() const { return folder_; }

    // The song of `shareId`; nullopt when the record does not list it.
    std::optional<Entry> Find(std::string_view shareId) const;

    // The song that owns the file `fileName`; nullopt when no song does (the file is the user's,
    // from before the record, or absent).
    std::optional<Entry> OwnerOf(std::string_view fileName) const;

    // The song of `shareId` when the record lists it and its file stands in the folder, as the
    // program wrote it or changed since (PresenceOf); nullopt otherwise.
    std::optional<Entry> FindPresent(std::string_view shareId) const;

    // What stands of an entry's file in the folder.
    enum class Presence {
        Missing,  // no song at its name: nothing, a symbolic link, a folder, ..., or a document
                  // as written (an error page an earlier version took for the song, NotASong)
        Whole,    // the song as the program wrote it: a regular file of the entry's size and,
                  // when the entry keeps one, modification time
        Changed,  // a regular file of another size or time: changed since, the user's now
    };
    // Missing also for an entry that fails the checks of Put. Reads the first bytes of a file as
    // written.
    Presence PresenceOf(const Entry& entry) const;

    // Records `entry`, replacing the entry of the same share id and dropping any other song's
    // entry for the same file name (the file now holds this song). Returns false and changes
    // nothing when the entry fails the checks noted at Entry.
    [[nodiscard]] bool Put(Entry entry);

    // Number of songs listed.
    std::size_t size() const;

    // The songs whose entries name `uid` as their user, by key.
    std::vector<Entry> SongsOf(std::string_view uid) const;

    // The UIDs the record names, of its songs and of its users; songs of older records name none.
    std::set<std::string, std::less<>> Uids() const;

    // What the record keeps of the user `uid`; nullopt when it knows nothing of the user.
    std::optional<UserState> User(std::string_view uid) const;

    // Records `state` for the user `uid`, replacing what was kept. Returns false and changes
    // nothing when `uid` is empty, not UTF-8 or holds NUL, the nickname is not UTF-8 or holds
    // NUL, or the cover's file name is not valid (IsValidFileName).
    [[nodiscard]] bool PutUser(std::string uid, UserState state);

    // How far a Save goes before it returns.
    enum class Flush {
        // To the disk, the rename included: the record survives a power loss.
        Durable,
        // In place in the folder: it survives the program's crash or kill, and reaches the disk
        // when the system writes it back or with the next Durable save.
        InPlace,
    };

    // Writes the record to the folder: a fresh temporary file beside it, renamed over the record
    // file (replacing a symbolic link there, never writing through it), flushed as `flush` says.
    // On failure returns false with the cause in `error` (when not null); the earlier record file
    // stays and no temporary file is left. Concurrent calls are serialised; a call returns true
    // at once when nothing was put since the last successful Save that went as far (another
    // thread's included) or, before any, since the record was loaded.
    //
    // Another program may have written the record file since this object last read or wrote it
    // (a folder lock it did not honour, on a network file system): the file is then read again
    // and merged first, so that nothing it recorded is lost. The songs put through this object
    // win; every other song keeps the file's entry, and a song only this object knew stays where
    // its share id and file name are still free. Users go the same way: those put through this
    // object win, the file's others are kept. A record file that has become unusable has nothing
    // to merge and is replaced. Afterwards Find, OwnerOf and User answer from the merged record.
    [[nodiscard]] bool Save(std::error_code* error = nullptr, Flush flush = Flush::Durable);

    // Whether `name` may be a recorded file name: non-empty, at most kMaxFileNameBytes bytes,
    // valid UTF-8, without "/", "\\" or NUL, neither "." nor "..", and not a name of the record
    // file or of its temporary and set-aside files.
    static bool IsValidFileName(std::string_view name);

private:
    using EntryMap = std::map<std::string, Entry, std::less<>>;
    using OwnerMap = std::map<std::string, std::string, std::less<>>;  // file name -> share id
    using LineMap = std::map<std::string, std::string, std::less<>>;   // share id -> its JSON
    using UserMap = std::map<std::string, UserState, std::less<>>;     // by UID

    // What tells one record file from another: a file replaced by another writer has another
    // identity, and one rewritten in place another size or time.
    using Stamp = files::FileStamp;

    DownloadRecord(std::filesystem::path folder, EntryMap entries, OwnerMap owners, UserMap users,
                   std::optional<Stamp> stamp);
    // The record of `folder`, or an empty one with what made the file unusable in `fault`.
    static DownloadRecord Read(const std::filesystem::path& folder, std::string* fault);
    // Within Save: merges the record file into this record when another writer changed it.
    void MergeFromFile();

    std::filesystem::path folder_;

    // Guards entries_, owners_, lines_, users_, generation_, putHere_, usersPutHere_.
    mutable std::mutex mutex_;
    EntryMap entries_;
    OwnerMap owners_;
    LineMap lines_;  // each entry as the record file writes it
    UserMap users_;
    std::uint64_t generation_ = 0;  // counts changes made by Put and PutUser
    // The songs put through this object, with the generation of their last Put.
    std::map<std::string, std::uint64_t, std::less<>> putHere_;
    UserMap usersPutHere_;  // the users put through this object, as last put

    std::mutex saveMutex_;                 // serialises Save; guards what follows
    std::uint64_t savedGeneration_ = 0;    // the last one in place
    std::uint64_t durableGeneration_ = 0;  // the last one on disk
    std::optional<Stamp> stamp_;           // the record file as last read or written here
};

}  // namespace backup
