/*
 * Realises WindowOps for a terminal. Edit and status texts are kept in maps under mutex_, and
 * messages are recorded and written to the console as UTF-8 lines. The other operations do
 * nothing, or report no selection and no chosen folder.
 */
#include "cli/TerminalWindow.h"

#include <utility>

#include "platform/codepage/CodePage.h"

namespace cli {

TerminalWindow::TerminalWindow(Console& console) : console_(console) {}

Text TerminalWindow::EditText(std::string_view control) {
    std::lock_guard lock(mutex_);
    const auto found = edits_.find(control);
    // An unknown control reads as empty Text, the same as one never set.
    return found == edits_.end() ? Text() : found->second;
}

void TerminalWindow::SetEditText(std::string_view control, const Text& text) {
    std::lock_guard lock(mutex_);
    edits_.insert_or_assign(std::string(control), text);
}

void TerminalWindow::SetPicture(std::string_view, const ByteSet&) {}

int TerminalWindow::SelectedRowCount(std::string_view) { return 0; }

// Together with a count of 0, -1 reports that no row is selected.
int TerminalWindow::FirstSelectedRow(std::string_view) { return -1; }

void TerminalWindow::SetStatusText(std::string_view statusBar, const Text& text) {
    // The listener is copied under the lock and called after it is released, so it may call back
    // into this window, for example StatusText, without deadlocking.
    std::function<void(const Text&)> listener;
    {
        std::lock_guard lock(mutex_);
        statuses_.insert_or_assign(std::string(statusBar), text);
        listener = statusListener_;
    }
    if (listener) listener(text);
}

// A terminal has no buttons to enable or label, and the UID box is never typed into while a
// command runs.
void TerminalWindow::SetEnabled(std::string_view, bool) {}

void TerminalWindow::SetButtonText(std::string_view, const Text&) {}

void TerminalWindow::SetReadOnly(std::string_view, bool) {}

// The command line takes its folder from -o or the settings.
std::optional<Text> TerminalWindow::ChooseFolder(const Text&) { return std::nullopt; }

void TerminalWindow::PopupMenu(std::string_view) {}

void TerminalWindow::ShowMessage(const Text& text) {
    {
        std::lock_guard lock(mutex_);
        messages_.push_back(text);
    }
    // The message is stored as given and converted from GBK to UTF-8 only for the console, outside
    // the lock.
    console_.Line(codepage::Utf8FromGbk(text));
}

void TerminalWindow::ShowUidHelp() {
    console_.Line("用户主页地址中等号“=”后面、下一个“&”前面的就是UID");
}

void TerminalWindow::SetClipboardText(const Text&) {}

std::vector<Text> TerminalWindow::Messages() {
    std::lock_guard lock(mutex_);
    // Returns a copy, so the caller reads it without holding the lock.
    return messages_;
}

Text TerminalWindow::StatusText(std::string_view statusBar) {
    std::lock_guard lock(mutex_);
    const auto found = statuses_.find(statusBar);
    return found == statuses_.end() ? Text() : found->second;
}

void TerminalWindow::SetStatusListener(std::function<void(const Text&)> listener) {
    std::lock_guard lock(mutex_);
    statusListener_ = std::move(listener);
}

}  // namespace cli
