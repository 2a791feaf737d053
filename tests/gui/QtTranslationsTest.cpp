// Qt's own dialogs speak Chinese, as the window does, whatever the system's locale.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>

#include "gui/QtTranslations.h"

namespace {

QString OkButtonText() {
    QMessageBox box(QMessageBox::Information, QStringLiteral("t"), QStringLiteral("x"),
                    QMessageBox::Ok);
    return box.button(QMessageBox::Ok)->text();
}

// The labels of Qt's own folder chooser (not the desktop's).
QStringList ChooserLabels() {
    QFileDialog chooser;
    chooser.setOption(QFileDialog::DontUseNativeDialog);
    chooser.setFileMode(QFileDialog::Directory);
    QStringList labels;
    for (const QLabel* label : chooser.findChildren<QLabel*>()) labels << label->text();
    return labels;
}

TEST(QtTranslationsTest, QtsDialogsSpeakChineseInTheScriptTheSystemReads) {
    const QString english = OkButtonText();
    EXPECT_TRUE(english.contains(QStringLiteral("OK"))) << english.toStdString();

    // An English system still gets Chinese dialogs, as the window's own texts are Chinese.
    EXPECT_EQ(ui::InstallQtTranslations(QLocale(QStringLiteral("en_US"))), "zh_CN");
    EXPECT_EQ(OkButtonText().remove('&'), QStringLiteral("确定"));
    const QStringList labels = ChooserLabels();
    EXPECT_TRUE(labels.contains(QStringLiteral("查找范围："))) << labels.join('|').toStdString();

    // Taiwan reads Traditional Chinese.
    EXPECT_EQ(ui::InstallQtTranslations(QLocale(QStringLiteral("zh_TW"))), "zh_TW");
    EXPECT_EQ(OkButtonText().remove('&'), QStringLiteral("確定"));
}

}  // namespace
