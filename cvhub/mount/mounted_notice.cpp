/*
 * Tells the user where the files of a disk just mounted are found. Both entry points get the
 * folder from DiskFolder and the logged text from NoticeText. TellMountedInTray shows a tray
 * message whose click opens the folder. ShowMountedNotice uses that message and falls back to a
 * yes/no box when it cannot be shown; an empty folder gives no notice at all.
 */
#include "cvhub/mount/mounted_notice.h"

#include <QSystemTrayIcon>

#include "cvhub/common/program_text.h"
#include "cvhub/drives/disk_folder.h"
#include "widgets/folder_opener.h"
#include "widgets/tray_icon.h"
#include "volume/helpers/message_boxes.h"
#include "volume/helpers/product_name.h"

namespace cv::hub {
namespace {

// The time the tray message stays up, in milliseconds.
constexpr int kTrayMessageMs = 15000;

// The text of either form; logged.
std::string NoticeText(const std::string& mountPoint, const std::string& folder) {
    CV_LOG(volume::ProgramLogger(), "Mounted on %s: the files are in %s\n", mountPoint.c_str(), folder.c_str());
    return ProgramText("STR_MOUNTED_FILES_IN") + "\n" + folder;
}

}  // namespace

bool TellMountedInTray(const std::string& mountPoint) {
    const std::string folder = DiskFolder(mountPoint);
    QSystemTrayIcon* icon = volume::ProgramTrayIcon();
    // It returns false without a folder or a visible tray icon, so the caller can fall back.
    if (folder.empty() || icon == nullptr || !icon->isVisible()) return false;
    // Only the newest message opens its folder when clicked.
    static QMetaObject::Connection clicked;
    // The static connection lasts across calls. Dropping the old one first stops a click from
    // opening an earlier folder.
    QObject::disconnect(clicked);
    clicked = QObject::connect(icon, &QSystemTrayIcon::messageClicked, icon, [folder] { volume::OpenFolder(folder); });
    const std::string text = NoticeText(mountPoint, folder) + "\n" + ProgramText("STR_MOUNTED_CLICK_TO_OPEN");
    icon->showMessage(QString::fromLatin1(volume::kProductName), QString::fromStdString(text),
                      QSystemTrayIcon::Information, kTrayMessageMs);
    return true;
}

void ShowMountedNotice(const std::string& mountPoint) {
    const std::string folder = DiskFolder(mountPoint);
    // The box appears only when the folder is known and no tray message could be shown.
    if (folder.empty() || TellMountedInTray(mountPoint)) return;
    const std::string text = NoticeText(mountPoint, folder) + "\n\n" + ProgramText("STR_MOUNTED_OPEN_FOLDER");
    if (volume::ShowBox({text, volume::kProductName, volume::BoxIcon::kInformation, volume::BoxButtons::kYesNo}) ==
        volume::kIdYes) {
        volume::OpenFolder(folder);
    }
}

}  // namespace cv::hub
