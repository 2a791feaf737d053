#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "text/core/Text.h"

namespace backup {

// The user a lookup found, as the songs its walk lists are tagged: one per lookup, shared by
// those rows. The avatar is filled in by the lookup's avatar fetch and read only once that
// fetch has ended (empty when it failed or was stopped).
struct SongUser {
    std::string uid;  // UTF-8, as looked up
    Text nickname;    // GBK
    ByteSet avatar;   // as the service sent it
};

// One row of the song list: what a front end shows of it (its number is its place, index + 1)
// and what the walk learnt of its song for the download.
struct SongRow {
    Text name;  // GBK, cleaned for the list
    Text link;  // GBK, the media address; empty when the play page held none
    // GBK: "等待下载", "解析失败", "37%" while the song arrives, "下载完成", "已下载", "下载失败".
    Text state;
    int percent = -1;  // the share of the song received while it arrives (0 to 100); else -1
    // GBK: why the download failed, or why the song was kept without tags; else empty.
    Text detail;
    Text shareId;                        // GBK, as the feed gives it
    std::string playPage;                // the song's play-page address
    std::optional<std::int64_t> posted;  // the feed's "time", Unix seconds, when it gives one
    // The user whose walk listed the song, whatever was looked up since; null when the walk
    // ran without a lookup.
    std::shared_ptr<const SongUser> user;
    Text feedItem;  // GBK: the song's element of the feed as JSON (ListedSong::feedItem)
};

// What changed in a song list, as its listeners are told.
struct SongListChange {
    enum class Kind {
        Appended,  // `rows` were appended at the end, in ascending order
        Changed,   // the state of `rows` changed
        Ended,     // `rows` carry one song that has just ended in a download: their state
                   // changed; the first is the song's first row
        Cleared,   // every row was removed; `rows` is empty
        Resolved,  // `rows` were given a link (and their state) by a later walk
    };
    Kind kind = Kind::Changed;
    std::vector<int> rows;

    friend bool operator==(const SongListChange&, const SongListChange&) = default;
};

// The songs the walks listed, in the feed's order, and how far the download got with each: the
// one list behind the window's list control and the command line's output. Rows are appended
// and cleared, never inserted or removed one by one, so a row's index stays its place until the
// list is cleared.
//
// Thread-safe: the walk appends and the download updates on workers while a front end reads on
// its own thread; every read is a snapshot. Listeners are told of every change on the thread
// that made it, right after it, one call at a time and in the order the changes were made.
class SongList {
public:
    using Listener = std::function<void(const SongListChange&)>;

    // A listener's registration: destroying or resetting it removes the listener, waiting for a
    // call to it under way. Must not outlive its list, nor be reset from inside the listener.
    class Subscription {
    public:
        Subscription() = default;
        Subscription(Subscription&& other) noexcept;
        Subscription& operator=(Subscription&& other) noexcept;
        ~Subscription();
        void Reset();

    private:
        friend class SongList;
        Subscription(SongList* list, int id) : list_(list), id_(id) {}
        SongList* list_ = nullptr;
        int id_ = 0;
    };

    SongList() = default;
    SongList(const SongList&) = delete;
    SongList& operator=(const SongList&) = delete;

    // Registers `listener` and first tells it of the rows there now (one Appended change, when
    // there are any), so it misses nothing. A listener may read the list but not change it.
    [[nodiscard]] Subscription Subscribe(Listener listener);

    // Appends `rows` after the rows there, in one change; the index of the first of them.
    int Append(std::vector<SongRow> rows);
    // Gives `rows` the state `state` (their percent -1) and `detail`. Rows out of range are
    // skipped.
    void SetState(const std::vector<int>& rows, const Text& state, const Text& detail = {});
    // Gives the rows of one song the state its download ended with and why (an Ended change).
    void EndSong(const std::vector<int>& rows, const Text& state, const Text& detail = {});
    // Gives row `row`, listed without a link, the link a later walk found: "等待下载" (a Resolved
    // change). A row out of range is skipped.
    void Resolve(int row, const Text& link);
    // Row `row`'s song has arrived to `percent` (0 to 100): its state reads "N%".
    void SetProgress(int row, int percent);
    // Removes every row.
    void Clear();

    int Size() const;
    // Row `index`; nullopt when there is none.
    std::optional<SongRow> Row(int index) const;
    // Every row, or `count` rows from `first` (fewer where the list ends).
    std::vector<SongRow> Rows() const;
    std::vector<SongRow> Rows(int first, int count) const;

private:
    // Changes the state of `rows` under the lock and tells the listeners as `kind`.
    void ChangeStates(const std::vector<int>& rows, const Text& state, int percent,
                      const Text& detail, SongListChange::Kind kind);
    // Tells every listener. With order_ held.
    void Tell(const SongListChange& change);
    void Unsubscribe(int id);

    // Held while a change is made and told, so listeners hear of changes in their order; it
    // also guards the listeners. Taken before mutex_.
    std::mutex order_;
    std::map<int, Listener> listeners_;
    int nextListener_ = 1;

    mutable std::mutex mutex_;  // guards the rows
    std::vector<SongRow> rows_;
};

}  // namespace backup
