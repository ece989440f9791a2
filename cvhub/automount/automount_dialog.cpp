/*
 * Shows one automatic-mount entry in dialog 2406 and writes the user's changes back into it.
 * DoModal points entry_ at the caller's entry for the length of the modal run. HandleMessage
 * routes the init, background and button events to OnInit, BrowseMountPoint and OnAccept. OnInit
 * fills the controls from the entry. Only OnAccept changes the entry, and only after the image
 * passes IsReadableImageFile, so a cancelled dialog leaves it as it was.
 */
#include "cvhub/automount/automount_dialog.h"

#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>

#include "cvhub/common/program_flags.h"
#include "cvhub/common/program_text.h"
#include "cvhub/mount/mount_point_dialog.h"
#include "cvhub/skin/textures.h"
#include "widgets/translation/lng_translate_dialog.h"
#include "volume/helpers/message_boxes.h"
#include "widgets/file_dialogs.h"

namespace cv::hub {
namespace {

// Picture and texture ids handed to the texture calls of the new interface.
constexpr int kHeaderPicture = 336;
constexpr int kTexture = 332;

// Empty text when the control is missing or is not a line edit.
QString TextOf(QWidget* control) {
    auto* edit = qobject_cast<QLineEdit*>(control);
    return edit != nullptr ? edit->text() : QString();
}

// False when the control is missing or is not a check box.
bool IsChecked(QWidget* control) {
    auto* box = qobject_cast<QCheckBox*>(control);
    return box != nullptr && box->isChecked();
}

}  // namespace

int CAutoMountDlg::DoModal(QWidget* parent, AutoMountEntry& entry) {
    entry_ = &entry;
    // A mount point chosen in an earlier run is forgotten.
    mountPoint_ = {};
    const int result = CWINAPIDlg::DoModal(kTemplate, parent);
    entry_ = nullptr;
    // Any result other than accept is reported as cancel.
    return result == kAutoMountAccept ? kAutoMountAccept : kAutoMountCancel;
}

int CAutoMountDlg::HandleMessage(const DialogEvent& event) {
    switch (event.message) {
        case DialogMessage::kInitDialog: OnInit(); return 1;
        case DialogMessage::kEraseBackground:
            // Only the new interface paints the header picture and texture here.
            if (!UseNewInterface()) return 0;
            Textures_PaintBackground(window(), *event.painter, kHeaderPicture, kTexture);
            return 1;
        case DialogMessage::kCommand:
            switch (event.id) {
                case kImageBrowse:
                    volume::BrowseForImage(window(), qobject_cast<QLineEdit*>(Control(kImageEdit)));
                    break;
                case kMountPointBrowse: BrowseMountPoint(); break;
                case kAutoMountAccept: OnAccept(); break;
                // Id 2 ends the dialog exactly as the cancel button does.
                case 2:
                case kAutoMountCancel: EndDialog(kAutoMountCancel); break;
                default: break;
            }
            return 0;
        case DialogMessage::kSysClose: EndDialog(kAutoMountCancel); return 0;
        default: return 0;
    }
}

void CAutoMountDlg::OnInit() {
    volume::LngTranslateDialog(Form(), kTemplate);
    if (UseNewInterface()) {
        ApplyDialogBrush(Form());
        ReserveHeaderSpace(Form(), kHeaderPicture);
        Textures_FitWindow(window(), kHeaderPicture, kTexture);
    }
    // A non-empty File means an existing entry is being changed: the accept button reads as a
    // change and the path is shown. A new entry leaves both as they are.
    if (!entry_->File.empty()) {
        if (auto* accept = qobject_cast<QPushButton*>(Control(kAutoMountAccept))) {
            accept->setText(QString::fromUtf8(ProgramText("STR_AUTOMOUNTLIST_BUTTON_CHANGE")));
        }
        if (auto* edit = qobject_cast<QLineEdit*>(Control(kImageEdit))) {
            edit->setText(QString::fromStdString(entry_->File));
        }
    }
    // The mount point and both boxes are always filled from the entry, each box from its own flag
    // bit.
    if (auto* edit = qobject_cast<QLineEdit*>(Control(kMountPointEdit))) {
        edit->setText(QString::fromStdString(entry_->MountPointName));
    }
    if (auto* box = qobject_cast<QCheckBox*>(Control(kReadOnlyBox))) {
        box->setChecked((entry_->Flags & kAutoMountReadOnly) != 0);
    }
    if (auto* box = qobject_cast<QCheckBox*>(Control(kStartupBox))) {
        box->setChecked((entry_->Flags & kAutoMountStartupPrograms) != 0);
    }
}

void CAutoMountDlg::BrowseMountPoint() {
    CV_LOG(volume::ProgramLogger(), "Mount: Browse for mount point\n");
    CMountPointDialog chooser(driver_);
    // Any result but 1 from the chooser leaves the edit unchanged; mountPoint_ keeps the last
    // choice for a second browse.
    if (chooser.DoModal(window(), mountPoint_, true) != 1) return;
    if (auto* edit = qobject_cast<QLineEdit*>(Control(kMountPointEdit))) {
        edit->setText(QString::fromStdString(mountPoint_.Text()));
    }
}

void CAutoMountDlg::OnAccept() {
    const std::string image = TextOf(Control(kImageEdit)).toStdString();
    // Checked first: on refusal the box is shown, the entry stays as it was and the dialog remains
    // open.
    if (!IsReadableImageFile(image)) {
        volume::ShowBox({ProgramText("STR_AUTOMOUNTLIST_INVALID_IMAGE_MESSAGE"),
                         ProgramText("STR_AUTOMOUNTLIST_INVALID_IMAGE_TTILE"), volume::BoxIcon::kError});
        return;
    }
    entry_->File = image;
    // Flags are rebuilt from the two boxes alone, so other bits are dropped. For example,
    // 0x40|0x100 with read-only cleared and start-up checked becomes 0x80. CheckParam is not
    // touched.
    entry_->Flags = (IsChecked(Control(kReadOnlyBox)) ? kAutoMountReadOnly : 0) |
                    (IsChecked(Control(kStartupBox)) ? kAutoMountStartupPrograms : 0);
    // The mount point text is stored as typed, without a check.
    entry_->MountPointName = TextOf(Control(kMountPointEdit)).toStdString();
    EndDialog(kAutoMountAccept);
}

}  // namespace cv::hub
