/*
 * Keeps the rows behind two locks. order_ serializes each change together with the telling of it,
 * and mutex_ guards rows_ alone, so Row and Rows take only mutex_ and may run inside a listener.
 * Each mutator edits under both locks, then calls Tell with order_ still held.
 */
#include "backup/SongList.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "platform/codepage/CodePage.h"
#include "text/core/TextOps.h"

namespace backup {

// The source's list_ is cleared, so its destructor unsubscribes nothing, and the id now belongs to
// this object.
SongList::Subscription::Subscription(Subscription&& other) noexcept
    : list_(std::exchange(other.list_, nullptr)), id_(other.id_) {}

SongList::Subscription& SongList::Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        // The registration held before is dropped first, or its listener would stay registered
        // with nothing to remove it.
        Reset();
        list_ = std::exchange(other.list_, nullptr);
        id_ = other.id_;
    }
    return *this;
}

SongList::Subscription::~Subscription() { Reset(); }

void SongList::Subscription::Reset() {
    // list_ is cleared before Unsubscribe, so a second Reset does nothing, and Unsubscribe waits
    // on order_ for any Tell under way.
    if (list_) std::exchange(list_, nullptr)->Unsubscribe(id_);
}

SongList::Subscription SongList::Subscribe(Listener listener) {
    std::lock_guard order(order_);
    const int id = nextListener_++;
    SongListChange present{.kind = SongListChange::Kind::Appended};
    {
        std::lock_guard lock(mutex_);
        for (int row = 0; row < static_cast<int>(rows_.size()); ++row) present.rows.push_back(row);
    }
    // order_ is held from the snapshot through registration, so no append can land between them
    // unseen. The listener is called before it is stored, so it never hears the present rows
    // twice.
    if (!present.rows.empty()) listener(present);
    listeners_.emplace(id, std::move(listener));
    return Subscription(this, id);
}

void SongList::Unsubscribe(int id) {
    std::lock_guard order(order_);
    listeners_.erase(id);
}

void SongList::Tell(const SongListChange& change) {
    // Only order_ is held here, not mutex_, so a listener can read rows. Changing the list would
    // take order_ again on this thread.
    for (const auto& [id, listener] : listeners_) listener(change);
}

int SongList::Append(std::vector<SongRow> rows) {
    std::lock_guard order(order_);
    SongListChange change{.kind = SongListChange::Kind::Appended};
    int first;
    {
        std::lock_guard lock(mutex_);
        // Indexes continue from the old size: with 3 rows, appending 2 tells rows {3, 4} and
        // returns 3, while appending none tells nothing and returns 3.
        first = static_cast<int>(rows_.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            change.rows.push_back(first + static_cast<int>(i));
        }
        rows_.insert(rows_.end(), std::make_move_iterator(rows.begin()),
                     std::make_move_iterator(rows.end()));
    }
    if (!change.rows.empty()) Tell(change);
    return first;
}

void SongList::ChangeStates(const std::vector<int>& rows, const Text& state, int percent,
                            const Text& detail, SongListChange::Kind kind) {
    std::lock_guard order(order_);
    SongListChange change{.kind = kind};
    {
        std::lock_guard lock(mutex_);
        for (int row : rows) {
            // A skipped index is left out of the change, and a change with no rows is not told.
            if (row < 0 || row >= static_cast<int>(rows_.size())) continue;
            rows_[static_cast<std::size_t>(row)].state = state;
            rows_[static_cast<std::size_t>(row)].percent = percent;
            rows_[static_cast<std::size_t>(row)].detail = detail;
            change.rows.push_back(row);
        }
    }
    if (!change.rows.empty()) Tell(change);
}

void SongList::SetState(const std::vector<int>& rows, const Text& state, const Text& detail) {
    ChangeStates(rows, state, -1, detail, SongListChange::Kind::Changed);
}

void SongList::EndSong(const std::vector<int>& rows, const Text& state, const Text& detail) {
    ChangeStates(rows, state, -1, detail, SongListChange::Kind::Ended);
}

void SongList::Resolve(int row, const Text& link) {
    std::lock_guard order(order_);
    {
        std::lock_guard lock(mutex_);
        // An index out of range returns before Tell, so no Resolved change is told for it.
        if (row < 0 || row >= static_cast<int>(rows_.size())) return;
        SongRow& song = rows_[static_cast<std::size_t>(row)];
        song.link = link;
        song.state = "等待下载"_gbk;
        song.percent = -1;
        song.detail = Text();
    }
    Tell({.kind = SongListChange::Kind::Resolved, .rows = {row}});
}

void SongList::SetProgress(int row, int percent) {
    // 150 becomes 100 and reads "100%", and -5 becomes 0 and reads "0%".
    percent = std::clamp(percent, 0, 100);
    ChangeStates({row}, text::FromInt(percent) + Text("%"), percent, Text(),
                 SongListChange::Kind::Changed);
}

void SongList::Clear() {
    std::lock_guard order(order_);
    {
        std::lock_guard lock(mutex_);
        rows_.clear();
    }
    Tell({.kind = SongListChange::Kind::Cleared});
}

int SongList::Size() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(rows_.size());
}

std::optional<SongRow> SongList::Row(int index) const {
    std::lock_guard lock(mutex_);
    if (index < 0 || index >= static_cast<int>(rows_.size())) return std::nullopt;
    return rows_[static_cast<std::size_t>(index)];
}

std::vector<SongRow> SongList::Rows() const {
    std::lock_guard lock(mutex_);
    return rows_;
}

std::vector<SongRow> SongList::Rows(int first, int count) const {
    std::lock_guard lock(mutex_);
    const int size = static_cast<int>(rows_.size());
    first = std::clamp(first, 0, size);
    // The sum is taken in long long, so first plus a large count cannot overflow int. With 10
    // rows, first 8 and count 5 give rows 8 and 9, and a negative count gives none.
    const auto end = std::min<long long>(static_cast<long long>(first) + std::max(count, 0), size);
    return std::vector<SongRow>(rows_.begin() + first, rows_.begin() + end);
}

}  // namespace backup
