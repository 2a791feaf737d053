/*
 * Restores, measures and saves the main window's size, writing to the settings only when the size
 * differs from the one given.
 */
#include "gui/WindowSizeSetting.h"

#include <QWidget>

namespace ui {

void RestoreWindowSize(QWidget& window, const std::optional<settings::WindowSize>& stored) {
    if (!stored) return;
    // Raised to the minimum per dimension: a stored 500 x 200 with a 400 x 300 minimum becomes 500
    // x 300.
    window.resize(QSize(stored->width, stored->height).expandedTo(window.minimumSize()));
}

settings::WindowSize KeptWindowSize(const QWidget& window) {
    const QSize size = window.isMaximized() || window.isFullScreen()
                           ? window.normalGeometry().size()
                           : window.size();
    return {.width = size.width(), .height = size.height()};
}

bool SaveWindowSize(const QWidget& window, settings::WindowSize unchanged, std::string* whyNot) {
    const settings::WindowSize kept = KeptWindowSize(window);
    // When sizes match, it short-circuits, so nothing is written and the result is true.
    return kept == unchanged || settings::SaveWindowSize(kept, whyNot);
}

}  // namespace ui
