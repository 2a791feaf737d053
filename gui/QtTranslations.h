#pragma once

#include <QLocale>
#include <QString>

namespace ui {

// Makes Qt's own texts (the message boxes' buttons, the folder chooser) speak the window's
// language: Qt's Chinese translations from the system (qt6-translations-l10n), Traditional
// Chinese when the system's locale asks for it, Simplified otherwise. The translations stay
// installed while the application lives. Call after the QApplication is made. Returns the
// name of the locale whose translations were installed ("zh_CN", "zh_TW"); empty when the
// system has none (Qt's texts then stay English).
QString InstallQtTranslations(const QLocale& system = QLocale::system());

}  // namespace ui
