/*
 * Builds the main window's handler table, each entry forwarding one window event to the matching
 * Application method.
 */
#include "gui/WindowBinding.h"

namespace app {

// Every handler captures `logic` by reference, so the table is usable only while `logic` lives.
// `songs` is taken from Songs() once, here.
ui::MainWindowHandlers HandlersFor(Application& logic, bool* workersEnded) {
    // The double click is bound to OnPlaySelected, so it plays like the menu's play entry. Closing
    // writes Shutdown's result through `workersEnded`, which must point to a live bool when the
    // window closes.
    return {
        .howToGetUidClicked = [&logic] { logic.OnHowToGetUidClicked(); },
        .queryUserClicked = [&logic] { logic.OnQueryUserClicked(); },
        .parseSongsClicked = [&logic] { logic.OnParseSongsClicked(); },
        .downloadSongsClicked = [&logic] { logic.OnDownloadSongsClicked(); },
        .songListRightClicked = [&logic] { logic.OnSongListRightClicked(); },
        .copyMusicLinkSelected = [&logic] { logic.OnCopyMusicLinkSelected(); },
        .openMusicLinkSelected = [&logic] { logic.OnOpenMusicLinkSelected(); },
        .downloadSelectedSongsSelected = [&logic] { logic.OnDownloadSelectedSongsSelected(); },
        .playSelected = [&logic] { logic.OnPlaySelected(); },
        .openContainingFolderSelected = [&logic] { logic.OnOpenContainingFolderSelected(); },
        .downloadAgainSelected = [&logic] { logic.OnDownloadAgainSelected(); },
        .songListDoubleClicked = [&logic] { logic.OnPlaySelected(); },
        .folderBoxClicked = [&logic] { logic.OnFolderBoxClicked(); },
        .folderBoxRightClicked = [&logic] { logic.OnFolderBoxRightClicked(); },
        .openFolderSelected = [&logic] { logic.OnOpenFolderSelected(); },
        .subscribeClicked = [&logic] { logic.OnSubscribeClicked(); },
        .closing = [&logic, workersEnded] { *workersEnded = logic.Shutdown(); },
        .songs = logic.Songs(),
    };
}

}  // namespace app
