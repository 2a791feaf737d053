/*
 * Mirrors a backup::SongList into one list control through QtWindowOps, turning each reported
 * change into appended rows, cell updates or a clear. Show swaps the list shown: it ends the old
 * subscription before clearing rows, so no change of the old list lands after the clear, then
 * subscribes to the new list. Apply runs on whichever thread made the change and only hands
 * operations to QtWindowOps, whose setters return at once.
 */
#include "gui/SongListView.h"

#include <string>
#include <utility>
#include <vector>

namespace ui {
namespace {

// The columns are the number, the name, the link and the state.
constexpr int kLinkColumn = 2;
constexpr int kStateColumn = 3;

}  // namespace

SongListView::SongListView(QtWindowOps& ops, std::string_view list) : ops_(ops), list_(list) {}

void SongListView::Show(std::shared_ptr<backup::SongList> songs) {
    if (songs == songs_) return;
    // Reset before ClearRows so a change of the old list cannot append rows after they are
    // cleared.
    subscription_.Reset();
    if (songs_) ops_.ClearRows(list_);
    songs_ = std::move(songs);
    if (!songs_) return;
    subscription_ =
        songs_->Subscribe([this, list = songs_.get()](const backup::SongListChange& change) {
            Apply(*list, change);
        });
}

void SongListView::Apply(const backup::SongList& songs, const backup::SongListChange& change) {
    using Kind = backup::SongListChange::Kind;
    switch (change.kind) {
        case Kind::Appended: {
            const int first = change.rows.front();
            std::vector<std::vector<Text>> cells;
            for (backup::SongRow& row : songs.Rows(first, static_cast<int>(change.rows.size()))) {
                // Numbers count from 1: with first = 4, the appended rows are shown as 5, 6, and
                // so on.
                const int number = first + static_cast<int>(cells.size()) + 1;
                cells.push_back({Text(std::to_string(number)), std::move(row.name),
                                 std::move(row.link), std::move(row.state)});
            }
            ops_.AppendRows(list_, std::move(cells));
            break;
        }
        case Kind::Changed:
        case Kind::Ended:
            for (int row : change.rows) {
                // A row that Row does not yield is skipped rather than written.
                if (const auto song = songs.Row(row)) {
                    ops_.SetCellText(list_, row, kStateColumn, song->state);
                    // Why it failed, or why it carries no tags, as the command line says.
                    ops_.SetCellToolTip(list_, row, kStateColumn, song->detail);
                }
            }
            // Only the first row of an Ended change is scrolled to.
            if (change.kind == Kind::Ended) ops_.ScrollRowIntoView(list_, change.rows.front());
            break;
        case Kind::Resolved:
            for (int row : change.rows) {
                if (const auto song = songs.Row(row)) {
                    ops_.SetCellText(list_, row, kLinkColumn, song->link);
                    ops_.SetCellText(list_, row, kStateColumn, song->state);
                    ops_.SetCellToolTip(list_, row, kStateColumn, song->detail);
                }
            }
            break;
        case Kind::Cleared:
            ops_.ClearRows(list_);
            break;
    }
}

}  // namespace ui
