/*
 * Loads about-box template 100 from the resources; when the result is not a QDialog it deletes
 * what loaded and returns null. Otherwise it sets the icon label to the style's drive icon at 48
 * pixels and the version label to the build's version text, and wires OK to accept. The box
 * deletes itself when closed.
 */
#include "cvenroll/enroll_about.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QStyle>

#include "platform/dialogs/dialog_template.h"

namespace cv::enroll {

namespace {

constexpr int kTemplate = 100;
constexpr int kIcon = 1011, kVersion = 1013, kOk = 1;
constexpr int kIconSize = 48;

}  // namespace

QWidget* MakeAboutBox(QWidget* parent) {
    QWidget* widget =
        cv::dialogs::LoadDialogTemplateFile(QStringLiteral(":/cvenroll/templates/100.ui"), kTemplate, parent);
    auto* box = qobject_cast<QDialog*>(widget);
    if (box == nullptr) {
        delete widget;
        return nullptr;
    }
    box->setAttribute(Qt::WA_DeleteOnClose);
    if (auto* icon = qobject_cast<QLabel*>(cv::dialogs::ControlById(box, kIcon))) {
        icon->setPixmap(QApplication::style()->standardIcon(QStyle::SP_DriveHDIcon).pixmap(kIconSize));
    }
    if (auto* version = qobject_cast<QLabel*>(cv::dialogs::ControlById(box, kVersion))) {
        version->setText(QStringLiteral("Version %1").arg(QStringLiteral(CRYVANE_VERSION_TEXT)));
    }
    if (auto* ok = qobject_cast<QAbstractButton*>(cv::dialogs::ControlById(box, kOk))) {
        QObject::connect(ok, &QAbstractButton::clicked, box, &QDialog::accept);
    }
    return box;
}

}  // namespace cv::enroll
