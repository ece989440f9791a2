/*
 * Chooses the enrolment dialog's skin from bitmaps in the folder's "Language" subfolder and
 * applies it as Qt style sheets on the dialog, its tab widget and its command buttons. Picture
 * resolves one bitmap, and ApplyEnrollSkin uses the skin only when all three pictures for the page
 * exist. Otherwise it sets every one of those sheets to empty.
 */
#include "cvenroll/enroll_skin.h"

#include <QString>
#include <QWidget>

#include "platform/dialogs/dialog_template.h"

namespace cv::enroll {

namespace {

constexpr int kOptionsBackground = 133, kWriteKeyBackground = 134, kButton = 135, kButtonPressed = 136;
constexpr int kCommandButtons[] = {1002, 1012, 1018, 1020};
constexpr int kTabs = 1013;

// The picture's path for a style sheet; empty when the file is missing.
QString Picture(const std::filesystem::path& folder, int id) {
    // For id 135 and folder /opt/x this is /opt/x/Language/Logon135.bmp.
    const std::filesystem::path file = folder / "Language" / ("Logon" + std::to_string(id) + ".bmp");
    // The error_code overload reports a missing or unreadable path as false instead of throwing.
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) return {};
    return QString::fromStdString(file.string());
}

}  // namespace

void ApplyEnrollSkin(QWidget* dialog, const std::filesystem::path& folder, int page) {
    // Any page other than 0 gets the write-key background.
    const QString background = Picture(folder, page == 0 ? kOptionsBackground : kWriteKeyBackground);
    const QString button = Picture(folder, kButton);
    const QString pressed = Picture(folder, kButtonPressed);
    // One missing picture turns the whole skin off, and the empty sheets then also clear a skin
    // set by an earlier call.
    const bool skinned = !background.isEmpty() && !button.isEmpty() && !pressed.isEmpty();
    // Each sheet is set on its own widget, so the dialogs this one opens keep their look.
    dialog->setStyleSheet(
        skinned ? QStringLiteral("QDialog[objectName=\"%1\"] { border-image: url(\"%2\") 0 0 0 0 stretch stretch; }")
                      .arg(dialog->objectName(), background)
                : QString());
    // The pane and its pages are made transparent so the dialog's background shows through the
    // tabs.
    if (QWidget* tabs = cv::dialogs::ControlById(dialog, kTabs)) {
        tabs->setStyleSheet(skinned ? QStringLiteral("QTabWidget::pane { border: 0; background: transparent; }"
                                                     "QStackedWidget, QStackedWidget > QWidget"
                                                     " { background: transparent; }")
                                    : QString());
    }
    // Button ids that are not in the dialog are skipped.
    for (const int id : kCommandButtons) {
        QWidget* control = cv::dialogs::ControlById(dialog, id);
        if (control == nullptr) continue;
        control->setStyleSheet(
            skinned ? QStringLiteral("QPushButton { border-image: url(\"%1\") 0 0 0 0 stretch stretch;"
                                     " min-height: 25px; padding: 0 12px; }"
                                     "QPushButton:pressed { border-image: url(\"%2\") 0 0 0 0 stretch stretch; }")
                          .arg(button, pressed)
                    : QString());
    }
}

}  // namespace cv::enroll
