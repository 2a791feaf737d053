/*
 * Carries out window operations requested from any thread on the window's own thread, through
 * calls_. Operations that change the window Post and return at once. Queries, dialogs and menus
 * Call and wait, giving Call a default that matches what a missing control yields. Controls are
 * looked up by objectName, and a name that matches nothing makes the operation a no-op or return
 * the default. Text crosses as GBK and is converted to or from UTF-8 at each boundary; Close stops
 * calls_.
 */
#include "gui/QtWindowOps.h"

#include <QAbstractButton>
#include <QAction>
#include <QByteArray>
#include <QClipboard>
#include <QCursor>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QStatusBar>
#include <QUrl>

#include "gui/MessageBox.h"
#include "gui/ReportList.h"
#include "gui/UidHelpWindow.h"
#include "platform/codepage/CodePage.h"

namespace ui {
namespace {

// The view need not end in a null character. Each lambda captures the QString built here, because
// a posted call may run after the caller's view is gone.
QString Name(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

QString FromGbk(const Text& text) { return QString::fromStdString(codepage::Utf8FromGbk(text)); }

Text ToGbk(const QString& text) { return codepage::GbkFromUtf8(text.toStdString()); }

}  // namespace

QtWindowOps::QtWindowOps(QWidget& window) : window_(window), presenter_(ShowMessageBox) {}

void QtWindowOps::Close() { calls_.Close(); }

void QtWindowOps::SetMessagePresenter(MessagePresenter presenter) {
    // An empty presenter restores the message box, so ShowMessage always has a presenter to call.
    presenter_ = presenter ? std::move(presenter) : MessagePresenter(ShowMessageBox);
}

Text QtWindowOps::EditText(std::string_view control) {
    return calls_.Call(
        [this, name = Name(control)] {
            const auto* edit = Find<QLineEdit>(name);
            return edit ? ToGbk(edit->text()) : Text();
        },
        Text());
}

void QtWindowOps::SetEditText(std::string_view control, const Text& text) {
    // The text is copied into the call, since Post returns before the call runs.
    calls_.Post([this, name = Name(control), text] {
        if (auto* edit = Find<QLineEdit>(name)) edit->setText(FromGbk(text));
    });
}

void QtWindowOps::SetPicture(std::string_view control, const ByteSet& bmpFile) {
    calls_.Post([this, name = Name(control), bmpFile] {
        auto* box = Find<QLabel>(name);
        if (!box) return;
        QPixmap picture;
        // The bytes are copied. Empty or unreadable BMP data clears the box instead of keeping the
        // previous picture.
        const QByteArray bytes(reinterpret_cast<const char*>(bmpFile.data()),
                               static_cast<qsizetype>(bmpFile.size()));
        if (bytes.isEmpty() || !picture.loadFromData(bytes, "BMP")) {
            box->clear();
            return;
        }
        box->setPixmap(picture);
    });
}

void QtWindowOps::AppendRows(std::string_view list, std::vector<std::vector<Text>> rows) {
    // The rows are moved into the call. Each row is appended first, then its cells are filled by
    // column index.
    calls_.Post([this, name = Name(list), rows = std::move(rows)] {
        auto* songs = Find<ReportList>(name);
        if (!songs) return;
        for (const std::vector<Text>& cells : rows) {
            const int row = songs->AppendRow();
            for (std::size_t column = 0; column < cells.size(); ++column) {
                songs->SetCell(row, static_cast<int>(column), FromGbk(cells[column]));
            }
        }
    });
}

void QtWindowOps::SetCellText(std::string_view list, int row, int column, const Text& text) {
    calls_.Post([this, name = Name(list), row, column, text] {
        if (auto* rows = Find<ReportList>(name)) rows->SetCell(row, column, FromGbk(text));
    });
}

void QtWindowOps::SetCellToolTip(std::string_view list, int row, int column, const Text& text) {
    calls_.Post([this, name = Name(list), row, column, text] {
        if (auto* rows = Find<ReportList>(name)) rows->SetCellToolTip(row, column, FromGbk(text));
    });
}

void QtWindowOps::ClearRows(std::string_view list) {
    calls_.Post([this, name = Name(list)] {
        // Setting the row count to zero removes every row.
        if (auto* rows = Find<ReportList>(name)) rows->setRowCount(0);
    });
}

Text QtWindowOps::CellText(std::string_view list, int row, int column) {
    return calls_.Call(
        [this, name = Name(list), row, column] {
            const auto* rows = Find<ReportList>(name);
            return rows ? ToGbk(rows->Cell(row, column)) : Text();
        },
        Text());
}

std::vector<Text> QtWindowOps::ColumnTexts(std::string_view list, int column) {
    return calls_.Call(
        [this, name = Name(list), column] {
            std::vector<Text> texts;
            const auto* rows = Find<ReportList>(name);
            // A missing list yields an empty vector.
            for (int row = 0; rows && row < rows->rowCount(); ++row) {
                texts.push_back(ToGbk(rows->Cell(row, column)));
            }
            return texts;
        },
        std::vector<Text>());
}

int QtWindowOps::RowCount(std::string_view list) {
    return calls_.Call(
        [this, name = Name(list)] {
            const auto* rows = Find<ReportList>(name);
            return rows ? rows->rowCount() : 0;
        },
        0);
}

// Coalesces scrolls: only the first request for a list posts a call. Later requests made before
// that call runs only replace the row. Example: rows 5, 6 and 7 requested in a burst give one
// scroll, to row 7.
void QtWindowOps::ScrollRowIntoView(std::string_view list, int row) {
    // Each scroll moves the list's whole picture: of the scrolls that wait to be carried out
    // together, only the last is worth making.
    const QString name = Name(list);
    {
        const std::lock_guard lock(scrollMutex_);
        const auto [pending, first] = pendingScrolls_.insert_or_assign(name, row);
        // insert_or_assign reports a new key only when no call for this list is pending.
        if (!first) return;
    }
    calls_.Post([this, name] {
        int row;
        {
            // The lock is taken again because callers on other threads may still be replacing the
            // row.
            const std::lock_guard lock(scrollMutex_);
            const auto pending = pendingScrolls_.find(name);
            row = pending->second;
            // Erasing the entry before scrolling lets the next request post a fresh call.
            pendingScrolls_.erase(pending);
        }
        if (auto* rows = Find<ReportList>(name)) rows->ScrollRowIntoView(row);
    });
}

int QtWindowOps::SelectedRowCount(std::string_view list) {
    return calls_.Call(
        [this, name = Name(list)] {
            const auto* rows = Find<ReportList>(name);
            return rows ? rows->SelectedRowCount() : 0;
        },
        0);
}

int QtWindowOps::FirstSelectedRow(std::string_view list) {
    return calls_.Call(
        [this, name = Name(list)] {
            const auto* rows = Find<ReportList>(name);
            // -1 is returned when the list is missing.
            return rows ? rows->FirstSelectedRow() : -1;
        },
        -1);
}

std::vector<int> QtWindowOps::SelectedRows(std::string_view list) {
    return calls_.Call(
        [this, name = Name(list)] {
            const auto* rows = Find<ReportList>(name);
            return rows ? rows->SelectedRows() : std::vector<int>();
        },
        std::vector<int>());
}

void QtWindowOps::SetStatusText(std::string_view statusBar, const Text& text) {
    calls_.Post([this, name = Name(statusBar), text] {
        if (auto* bar = Find<QStatusBar>(name)) bar->showMessage(FromGbk(text));
    });
}

void QtWindowOps::SetEnabled(std::string_view control, bool enabled) {
    calls_.Post([this, name = Name(control), enabled] {
        if (auto* widget = Find<QWidget>(name)) widget->setEnabled(enabled);
    });
}

void QtWindowOps::SetButtonText(std::string_view control, const Text& text) {
    calls_.Post([this, name = Name(control), text] {
        if (auto* button = Find<QAbstractButton>(name)) button->setText(FromGbk(text));
    });
}

void QtWindowOps::SetReadOnly(std::string_view control, bool readOnly) {
    calls_.Post([this, name = Name(control), readOnly] {
        if (auto* edit = Find<QLineEdit>(name)) edit->setReadOnly(readOnly);
    });
}

bool QtWindowOps::IsChecked(std::string_view control) {
    return calls_.Call(
        [this, name = Name(control)] {
            const auto* box = Find<QAbstractButton>(name);
            // A missing control reads as unchecked.
            return box && box->isChecked();
        },
        false);
}

void QtWindowOps::SetChecked(std::string_view control, bool checked) {
    calls_.Post([this, name = Name(control), checked] {
        if (auto* box = Find<QAbstractButton>(name)) box->setChecked(checked);
    });
}

void QtWindowOps::PopupMenu(std::string_view menu) {
    // QMenu::popup does not block, so the caller waits only until the menu is placed at the
    // cursor, not until an item is chosen.
    calls_.Call([this, name = Name(menu)] {
        if (auto* popup = Find<QMenu>(name)) popup->popup(QCursor::pos());
    });
}

void QtWindowOps::ShowMenuItem(std::string_view menu, std::string_view item, bool shown) {
    calls_.Post([this, name = Name(menu), text = Name(item), shown] {
        auto* popup = Find<QMenu>(name);
        if (!popup) return;
        for (QAction* action : popup->actions()) {
            // Every action with this exact text changes, so items with the same text are shown or
            // hidden together.
            if (action->text() == text) action->setVisible(shown);
        }
    });
}

void QtWindowOps::ShowMessage(const Text& text) {
    // The caller waits until the presenter returns, which for the default box means until the
    // operator dismisses it.
    calls_.Call([this, text] { presenter_(text); });
}

void QtWindowOps::ShowUidHelp() {
    // The help dialog runs modally on the window's thread while the requesting thread waits.
    calls_.Call([] {
        UidHelpWindow help;
        help.exec();
    });
}

void QtWindowOps::Settle() {
    // A call that does nothing: the caller waits until the window's thread has run it.
    calls_.Call([] {});
}

void QtWindowOps::SetClipboardText(const Text& text) {
    // Call rather than Post, so the clipboard holds the text before the caller goes on.
    calls_.Call([text] { QGuiApplication::clipboard()->setText(FromGbk(text)); });
}

void QtWindowOps::OpenPath(const Text& path) {
    // The GBK path is converted and turned into a file URL for the desktop to open.
    calls_.Post([path] { QDesktopServices::openUrl(QUrl::fromLocalFile(FromGbk(path))); });
}

}  // namespace ui

namespace ui {

std::optional<Text> QtWindowOps::ChooseFolder(const Text& start) {
    return calls_.Call(
        [this, start]() -> std::optional<Text> {
            // Qt's own dialog: the same on every desktop, and reachable by tests.
            QFileDialog chooser(&window_, QStringLiteral("选择下载目录"), FromGbk(start));
            chooser.setFileMode(QFileDialog::Directory);
            // Only folders are listed and only a folder can be chosen.
            chooser.setOption(QFileDialog::ShowDirsOnly, true);
            chooser.setOption(QFileDialog::DontUseNativeDialog, true);
            // A cancelled dialog, or one that returns no selection, gives nullopt, the same value
            // as the fallback.
            if (chooser.exec() != QDialog::Accepted || chooser.selectedFiles().isEmpty()) {
                return std::nullopt;
            }
            // The first selected path is returned as GBK.
            return ToGbk(chooser.selectedFiles().front());
        },
        std::optional<Text>());
}

}  // namespace ui
