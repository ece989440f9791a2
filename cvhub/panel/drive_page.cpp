/*
 * Shows one mounted disk on a page loaded from dialog template 105: its image, where its files
 * are, its sizes, and its read-only and permanent state. The page keeps its own copy of the disk;
 * Matches decides whether a new listing is the same disk and, if so, updates only the sizes.
 * ShowSizes also refreshes the shrink button through Activated. The permanent, dismount,
 * volume-info and shrink controls all go through OnCommand.
 */
#include "cvhub/panel/drive_page.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QVBoxLayout>

#include <limits>

#include "cvhub/common/program_flags.h"
#include "cvhub/drives/disk_folder.h"
#include "cvhub/panel/volume_info_dialog.h"
#include "widgets/translation/lng_translate_dialog.h"
#include "platform/dialogs/dialog_template.h"
#include "volume/helpers/program_context.h"
#include "volume/settings/permanent_info.h"

namespace cv::hub {
namespace {

enum Control {
    kPermanent = 1060,
    kReadOnly = 1061,
    kDismount = 1062,
    kAllocated = 1063,
    kTotal = 1064,
    kFree = 1065,
    kImageSize = 1066,
    kImage = 1067,
    kVolumeInfo = 1131,
    kShrink = 1162,
    kMountPoint = 3060,
};

CLogger& Log() { return volume::ProgramLogger(); }

}  // namespace

CDrivePage::CDrivePage(const PanelDisk& disk, DrivePageServices services, QWidget* parent)
    : QWidget(parent), disk_(disk), services_(std::move(services)) {
    // Logs the slot number as given; a letter slot is not turned into a letter here.
    CV_LOG(Log(), "CDrivePage: drive: %d:, Image<%s>, keymode=0x%X, KeyFile<%s>, Object<%s>\n", disk_.slot,
           disk_.imagePath.c_str(), disk_.keyMode, disk_.keyFile.c_str(), disk_.tokenObject.c_str());
    form_ = dialogs::LoadDialogTemplate(kTemplate, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Without the template the page stays empty. Control then returns null, so every later lookup
    // and text change does nothing.
    if (form_ == nullptr) return;
    layout->addWidget(form_);
    volume::LngTranslateDialog(form_, kTemplate);
    SetText(kImage, disk_.imagePath);
    // The tooltip shows the full image path, which may not fit the label.
    if (QWidget* image = Control(kImage)) image->setToolTip(QString::fromStdString(disk_.imagePath));
    // The letter is only a name: the page says where the files are.
    SetText(kMountPoint, DiskPlaceText(disk_.mountPoint));
    if (auto* readOnly = qobject_cast<QCheckBox*>(Control(kReadOnly))) {
        readOnly->setChecked(disk_.readOnly);
        // Read-only is shown but cannot be changed here.
        readOnly->setEnabled(false);
    }
    if (auto* permanent = qobject_cast<QCheckBox*>(Control(kPermanent))) {
        // A temporary disk can never be made permanent, so its box is disabled and unchecked.
        permanent->setEnabled(!disk_.temporary);
        permanent->setChecked(!disk_.temporary && volume::IsPermanentImage(disk_.imagePath));
    }
    // Each button reports its own id, captured by value.
    for (const int id : {kPermanent, kDismount, kVolumeInfo, kShrink}) {
        if (auto* button = qobject_cast<QAbstractButton*>(Control(id))) {
            connect(button, &QAbstractButton::clicked, this, [this, id] { OnCommand(id); });
        }
    }
    ShowSizes();
}

// Controls are found by id inside the loaded form, not in the page widget itself.
QWidget* CDrivePage::Control(int id) const { return form_ != nullptr ? dialogs::ControlById(form_, id) : nullptr; }

std::string CDrivePage::Title(const PanelDisk& disk) {
    // Example: "E: (Data)", or just "E:" without a label.
    return disk.volumeLabel.empty() ? disk.mountPoint : disk.mountPoint + " (" + disk.volumeLabel + ")";
}

void CDrivePage::SetText(int id, const std::string& text) {
    if (auto* label = qobject_cast<QLabel*>(Control(id))) label->setText(QString::fromStdString(text));
}

void CDrivePage::ShowSizes() {
    const SizeText sizeText = SizeTextOr(services_.sizeText);
    // Clamped to 0 when the free space exceeds the total.
    const uint64_t allocated = disk_.totalBytes >= disk_.freeBytes ? disk_.totalBytes - disk_.freeBytes : 0;
    SetText(kTotal, sizeText(disk_.totalBytes));
    SetText(kFree, sizeText(disk_.freeBytes));
    SetText(kAllocated, sizeText(allocated));
    // A partition shows its display text instead of an image size.
    SetText(kImageSize,
            disk_.partition ? volume::ProgramTextMap().Get("STR_PART_DISPLAYNAME") : sizeText(disk_.imageSize));
    // Sizes can change whether shrinking is possible, so the shrink button is checked again.
    Activated();
}

bool CDrivePage::Matches(const PanelDisk& disk) {
    // Everything except the three sizes must be equal for this to be the same disk.
    const bool same = disk.slot == disk_.slot && disk.readOnly == disk_.readOnly && disk.temporary == disk_.temporary &&
                      disk.keyMode == disk_.keyMode && disk.imagePath == disk_.imagePath &&
                      disk.volumeLabel == disk_.volumeLabel && disk.mountPoint == disk_.mountPoint &&
                      disk.displayName == disk_.displayName && disk.keyFile == disk_.keyFile &&
                      disk.tokenObject == disk_.tokenObject;
    if (!same) return false;
    // Only the sizes are taken over, and they are shown again at once.
    disk_.totalBytes = disk.totalBytes;
    disk_.freeBytes = disk.freeBytes;
    disk_.imageSize = disk.imageSize;
    ShowSizes();
    return true;
}

void CDrivePage::Activated() {
    if (QWidget* shrink = Control(kShrink)) {
        // Enabled only when the service exists and accepts this disk.
        shrink->setEnabled(services_.canShrink && services_.canShrink(disk_));
    }
}

void CDrivePage::ApplyChanges() {
    CV_LOG(Log(), "CDrivePage::ApplyChanges\n");
    auto* permanent = qobject_cast<QCheckBox*>(Control(kPermanent));
    // A missing or disabled box means a temporary disk or no template, and nothing is stored.
    if (permanent == nullptr || !permanent->isEnabled()) return;
    const std::unique_ptr<volume::PermanentInfo> entry =
        volume::PackPermanentInfo(disk_.readOnly, disk_.mountPoint, disk_.keyMode, disk_.totalBytes, disk_.imagePath,
                                  disk_.keyFile, disk_.tokenObject);
    if (!entry) {
        CV_LOG(Log(), "Failed to pack permanent info\n");
        return;
    }
    // The box's state decides whether the entry is stored or removed.
    volume::SetPermanentState(permanent->isChecked(), *entry);
}

void CDrivePage::OnCommand(int id) {
    switch (id) {
        case kPermanent:
            CV_LOG(Log(), "DrivePage: user changed volume 'permanent' property\n");
            ApplyChanges();
            break;
        case kDismount:
            CV_LOG(Log(), "DrivePage: User wants to dismount volume %s\n", disk_.mountPoint.c_str());
            // Only a dismount the user confirmed and that succeeded signals the change and stores
            // the box's state.
            if (services_.drives != nullptr && services_.drives->UnmountWithQuestion(disk_.slot, true)) {
                SignalMountStateChanged();
                ApplyChanges();
            }
            break;
        case kVolumeInfo: {
            CV_LOG(Log(), "DrivePage: User wants to see volume info\n");
            VolumeInfoDialog info(disk_);
            // Shown modally over the page's window; the dialog lives on the stack until it closes.
            info.DoModal(VolumeInfoDialog::kTemplate, window());
            break;
        }
        case kShrink:
            if (services_.shrink) services_.shrink(disk_.slot);
            // Signalled even without a shrink service.
            SignalMountStateChanged();
            break;
        default: break;
    }
}

}  // namespace cv::hub
