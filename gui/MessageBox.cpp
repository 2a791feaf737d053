/*
 * Shows GBK text, converted to UTF-8, as plain text in a box that blocks until dismissed, so
 * markup-like text is never rendered.
 */
#include "gui/MessageBox.h"

#include <QMessageBox>
#include <QString>

#include "platform/codepage/CodePage.h"

namespace ui {

void ShowMessageBox(const Text& text) {
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("信息："),
                    QString::fromStdString(codepage::Utf8FromGbk(text)), QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

}  // namespace ui
