#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "backup/SongList.h"
#include "gui/QtWindowOps.h"

namespace ui {

// Shows a song list in a list control of the window, in four columns: number, name, link and
// state. Rows go in as the list gains them, states change as the list's do, and the first row of
// a song that has just ended is scrolled into view. The changes reach the window through the
// window's operations, so they are painted in batches and in the order they were made, and
// nothing of them is left after the operations are closed.
//
// Thread: construct, Show and destroy on the window's thread; the list's changes are carried over
// from any thread.
class SongListView {
public:
    // `ops` is not owned and must outlive this object; `list` names the list control.
    SongListView(QtWindowOps& ops, std::string_view list);

    // Shows `songs` in place of the list shown so far, whose rows leave the control; null shows
    // none. Showing the list shown already changes nothing.
    void Show(std::shared_ptr<backup::SongList> songs);

private:
    // On the thread that changed `songs`.
    void Apply(const backup::SongList& songs, const backup::SongListChange& change);

    QtWindowOps& ops_;
    const std::string list_;
    std::shared_ptr<backup::SongList> songs_;
    backup::SongList::Subscription subscription_;  // ends before songs_
};

}  // namespace ui
