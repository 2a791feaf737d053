#pragma once

#include <optional>
#include <string>

#include "backup/settings/Settings.h"

class QWidget;

// The main window's size, kept in the settings from one run to the next. Window's thread.
namespace ui {

// Gives `window` the stored size; none stored: it keeps its own. A size below the window's
// minimum is raised to it.
void RestoreWindowSize(QWidget& window, const std::optional<settings::WindowSize>& stored);

// The size to keep of `window`: its own, or while it is maximised or full screen, the size it
// returns to.
settings::WindowSize KeptWindowSize(const QWidget& window);

// Saves KeptWindowSize unless it equals `unchanged` (the size stored, or the window's default
// when none is), so an untouched window writes nothing. True when saved or nothing had to be;
// otherwise false with `whyNot` as settings::SaveWindowSize sets it.
bool SaveWindowSize(const QWidget& window, settings::WindowSize unchanged,
                    std::string* whyNot = nullptr);

}  // namespace ui
