#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string_view>
#include <vector>

#include <QString>
#include <QWidget>

#include "app/WindowOps.h"
#include "gui/WindowThreadCall.h"
#include "text/core/Text.h"

namespace ui {

// Shows a message to the operator and returns when it has been acknowledged.
using MessagePresenter = std::function<void(const Text&)>;

// The windowing operations realised on a Qt window: controls are found by their objectName
// among the window's children (QLineEdit edit boxes, QLabel picture boxes, ReportList lists,
// QStatusBar status bars, QMenu popup menus, any widget for SetEnabled). An unknown name or a
// name of the wrong kind does nothing and reads as empty (0 rows, -1 for a row index).
//
// Thread: construct and Close on the window's thread; every operation from any thread (see
// WindowThreadCall). After Close, an operation called from another thread does nothing and
// returns at once: the empty text, 0, or -1 from FirstSelectedRow. The window and
// this object must outlive every worker that calls it.
class QtWindowOps : public WindowOps {
public:
    // `window` is not owned and must outlive this object.
    explicit QtWindowOps(QWidget& window);

    // Stops serving other threads (see above); idempotent. Call before joining workers.
    void Close();

    // Replaces the message box (the default, ShowMessageBox), for example to capture messages
    // in tests. An empty presenter restores the default. Window's thread, before workers start.
    void SetMessagePresenter(MessagePresenter presenter);

    Text EditText(std::string_view control) override;
    void SetEditText(std::string_view control, const Text& text) override;
    void SetPicture(std::string_view control, const ByteSet& bmpFile) override;
    int SelectedRowCount(std::string_view list) override;
    int FirstSelectedRow(std::string_view list) override;
    std::vector<int> SelectedRows(std::string_view list) override;
    void SetStatusText(std::string_view statusBar, const Text& text) override;
    void SetEnabled(std::string_view control, bool enabled) override;
    void SetButtonText(std::string_view control, const Text& text) override;
    void SetReadOnly(std::string_view control, bool readOnly) override;
    // Check boxes are QAbstractButtons.
    bool IsChecked(std::string_view control) override;
    void SetChecked(std::string_view control, bool checked) override;
    // Opens the menu at the mouse position and returns at once; choosing an item runs the
    // item's handler later from the window's event loop.
    void PopupMenu(std::string_view menu) override;
    // Menu entries are QActions of the QMenu, found by their text.
    void ShowMenuItem(std::string_view menu, std::string_view item, bool shown) override;
    void ShowMessage(const Text& text) override;
    void ShowUidHelp() override;
    void SetClipboardText(const Text& text) override;
    // Through QDesktopServices, as a file: URL.
    void OpenPath(const Text& path) override;
    std::optional<Text> ChooseFolder(const Text& start) override;
    void Settle() override;

    // The cells of a list control, for SongListView, which shows a song list in it, and for
    // reading back what the window shows. Rows and columns count from 0; a missing cell reads as
    // the empty text. The setters return at once, like the others.
    // Appends one row per element of `rows` after the rows there, cell by cell from column 0, in
    // one step (RowCount waits for them).
    void AppendRows(std::string_view list, std::vector<std::vector<Text>> rows);
    void SetCellText(std::string_view list, int row, int column, const Text& text);
    void SetCellToolTip(std::string_view list, int row, int column, const Text& text);
    // Removes every row.
    void ClearRows(std::string_view list);
    Text CellText(std::string_view list, int row, int column);
    // The texts of one column, row by row (every row of the list); empty for an unknown list.
    std::vector<Text> ColumnTexts(std::string_view list, int column);
    int RowCount(std::string_view list);
    void ScrollRowIntoView(std::string_view list, int row);

private:
    template <typename Widget>
    Widget* Find(const QString& name) const {
        return window_.findChild<Widget*>(name);
    }

    QWidget& window_;
    MessagePresenter presenter_;
    // The row each list is to scroll to when the scroll already posted for it runs.
    std::mutex scrollMutex_;
    std::map<QString, int> pendingScrolls_;
    WindowThreadCall calls_;
};

}  // namespace ui
