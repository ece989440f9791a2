/*
 * Tests template loading, id lookup and control text through the public functions only. Templates
 * 7001 and 7003 come from resources, and the nested-template case uses widget trees built in code.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>

#include <memory>

#include "platform/dialogs/dialog_template.h"
#include "tests/support/qt_application.h"

namespace cv::dialogs {
namespace {

TEST(DialogTemplate, LoadsTheTemplateWithItsIds) {
    // The unique_ptr owns the parentless top widget, and deleting it deletes all its controls.
    std::unique_ptr<QWidget> dialog(LoadDialogTemplate(7001));
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->objectName(), QStringLiteral("7001"));
    EXPECT_EQ(WidgetId(dialog.get()), 7001);
    EXPECT_TRUE(qobject_cast<QPushButton*>(ControlById(dialog.get(), 1)));
    // Controls inside a group box are the dialog's controls too.
    EXPECT_TRUE(qobject_cast<QLabel*>(ControlById(dialog.get(), 3041)));
    // Template 7001 has no control named 2, so lookup gives null rather than some other widget.
    EXPECT_EQ(ControlById(dialog.get(), 2), nullptr);
    EXPECT_EQ(ControlById(nullptr, 1), nullptr);
}

TEST(DialogTemplate, UnknownOrMisnamedTemplatesGiveNothing) {
    EXPECT_EQ(LoadDialogTemplate(9999), nullptr);
    EXPECT_EQ(LoadDialogTemplate(7003), nullptr);  // its top widget says 7004
}

// A page placed in a sheet is a template of its own: the sheet's controls
// do not include the page's.
TEST(DialogTemplate, ControlsOfANestedTemplateBelongToIt) {
    QWidget sheet;
    // Marking the sheet itself does not hide the sheet's own controls, because FindControl tests
    // only the children.
    MarkAsTemplate(&sheet, 7100);
    auto* sheetOk = new QPushButton(&sheet);
    sheetOk->setObjectName(IdName(1));
    auto* page = new QWidget(&sheet);
    // The page's mark is what hides its 1095 and its own OK button from searches that start at the
    // sheet.
    MarkAsTemplate(page, 7101);
    auto* pageButton = new QPushButton(page);
    pageButton->setObjectName(IdName(1095));
    auto* pageOk = new QPushButton(page);
    pageOk->setObjectName(IdName(1));
    // Two controls are named 1. The sheet's is found because the marked page is skipped before its
    // subtree is searched.
    EXPECT_EQ(ControlById(&sheet, 1), sheetOk);
    EXPECT_EQ(ControlById(&sheet, 1095), nullptr);
    // Starting at the page itself finds its controls, since the mark is only tested on children.
    EXPECT_EQ(ControlById(page, 1), pageOk);
    EXPECT_EQ(WidgetId(page), 7101);
    EXPECT_EQ(WidgetId(sheetOk), 1);
    QWidget unnamed;
    // An empty objectName fails the decimal parse.
    EXPECT_EQ(WidgetId(&unnamed), -1);
}

TEST(DialogTemplate, ControlTextGoesWhereTheControlShowsIt) {
    std::unique_ptr<QWidget> dialog(LoadDialogTemplate(7001));
    ASSERT_TRUE(dialog);
    const QString text = QStringLiteral("Translated");
    // The ids cover every branch: 3040 takes a group-box title, 3041, 1085, 1082 and 1 take
    // "text", and 1114 takes "plainText".
    for (int id : {3040, 3041, 1085, 1082, 1114, 1}) SetControlText(ControlById(dialog.get(), id), text);
    EXPECT_EQ(qobject_cast<QGroupBox*>(ControlById(dialog.get(), 3040))->title(), text);
    EXPECT_EQ(qobject_cast<QLabel*>(ControlById(dialog.get(), 3041))->text(), text);
    EXPECT_EQ(qobject_cast<QCheckBox*>(ControlById(dialog.get(), 1085))->text(), text);
    EXPECT_EQ(qobject_cast<QLineEdit*>(ControlById(dialog.get(), 1082))->text(), text);
    EXPECT_EQ(qobject_cast<QPlainTextEdit*>(ControlById(dialog.get(), 1114))->toPlainText(), text);
    EXPECT_EQ(qobject_cast<QPushButton*>(ControlById(dialog.get(), 1))->text(), text);
    // A bare QWidget has neither writable property, so only the window-title fallback can show the
    // text.
    QWidget plain;
    SetControlText(&plain, text);
    EXPECT_EQ(plain.windowTitle(), text);
}

}  // namespace
}  // namespace cv::dialogs
