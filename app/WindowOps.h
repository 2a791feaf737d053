#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "text/core/Text.h"

namespace ui {

// The windowing operations the application logic needs, addressed by control name (the names of
// the window definition, UTF-8 in source: "编辑框1_uid", "超级列表框1", "状态条1"). Texts are
// GBK. Realised by the Qt main window (gui/QtWindowOps).
//
// Thread: every operation may be called from the window's thread or from a worker, and is carried
// out on the window's thread. A worker's call that returns something returns when it is done; one
// that returns nothing (the setters) may return before, so a worker is never held up by painting.
// Either way, one thread's calls are carried out in the order it made them; Settle waits for them.
class WindowOps {
public:
    virtual ~WindowOps() = default;

    // Edit boxes. Reading an unknown control gives the empty text.
    virtual Text EditText(std::string_view control) = 0;
    virtual void SetEditText(std::string_view control, const Text& text) = 0;

    // Picture box from the bytes of a BMP file image; bytes that are no picture clear it.
    virtual void SetPicture(std::string_view control, const ByteSet& bmpFile) = 0;

    // The rows the operator selected in a list control, counted from 0. The rows are the
    // engine's SongList, which the front end shows by itself.
    virtual int SelectedRowCount(std::string_view list) = 0;
    virtual int FirstSelectedRow(std::string_view list) = 0;           // -1 when none
    virtual std::vector<int> SelectedRows(std::string_view list) = 0;  // ascending

    virtual void SetStatusText(std::string_view statusBar, const Text& text) = 0;

    // Enables or disables a button (one action at a time).
    virtual void SetEnabled(std::string_view control, bool enabled) = 0;
    // A button's label.
    virtual void SetButtonText(std::string_view control, const Text& text) = 0;
    // Whether a check box is checked (false for an unknown one), and checking or clearing it; a
    // change made here is no click of the operator's.
    virtual bool IsChecked(std::string_view control) = 0;
    virtual void SetChecked(std::string_view control, bool checked) = 0;
    // Whether the operator can change an edit box.
    virtual void SetReadOnly(std::string_view control, bool readOnly) = 0;

    // Pops the named popup menu up at the mouse position.
    virtual void PopupMenu(std::string_view menu) = 0;
    // Shows or hides the entry `item` (named by its text) of a popup menu.
    virtual void ShowMenuItem(std::string_view menu, std::string_view item, bool shown) = 0;

    // A message to the operator with the caption "信息：" and an OK button; returns when the
    // operator has closed it. Only handlers on the window's thread call it.
    virtual void ShowMessage(const Text& text) = 0;

    // Shows the UID help window modally; returns when it is closed.
    virtual void ShowUidHelp() = 0;

    // Puts a text on the system clipboard.
    virtual void SetClipboardText(const Text& text) = 0;
    // Hands a file or folder (GBK path) to the desktop, which opens it with the program it
    // chooses for it (a player, a file manager); returns at once.
    virtual void OpenPath(const Text& path) = 0;
    // Lets the operator choose a folder, starting at `start` (GBK path); the folder chosen, or
    // nullopt when the operator cancelled. Returns when the chooser is closed.
    virtual std::optional<Text> ChooseFolder(const Text& start) = 0;

    // Returns when every operation the calling thread asked for before has been carried out.
    virtual void Settle() = 0;
};

}  // namespace ui
