#include "gui/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace ui {

QString InstallQtTranslations(const QLocale& system) {
    // The window's own texts are Chinese; Qt's follow them, in the script the system reads.
    const bool traditional =
        system.language() == QLocale::Chinese &&
        (system.script() == QLocale::TraditionalChineseScript ||
         system.territory() == QLocale::Taiwan || system.territory() == QLocale::HongKong ||
         system.territory() == QLocale::Macao);
    const QLocale chinese(traditional ? QStringLiteral("zh_TW") : QStringLiteral("zh_CN"));
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // Owned by the application, which outlives every window that reads them.
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(chinese, QStringLiteral("qtbase"), QStringLiteral("_"), folder)) {
        delete translator;
        return QString();
    }
    QCoreApplication::installTranslator(translator);
    return chinese.name();
}

}  // namespace ui
