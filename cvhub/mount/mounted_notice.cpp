#include "cvhub/mount/mounted_notice.h"

#include <QSystemTrayIcon>

#include "cvhub/common/program_text.h"
#include "cvhub/drives/disk_folder.h"
#include "volume/gui/folder_opener.h"
#include "volume/gui/tray_icon.h"
#include "volume/helpers/message_boxes.h"
#include "volume/helpers/product_name.h"

namespace cv::hub {
namespace {

constexpr int kTrayMessageMs = 15000;

}  // namespace

void ShowMountedNotice(const std::string& mountPoint) {
    const std::string folder = DiskFolder(mountPoint);
    if (folder.empty()) return;
    CV_LOG(volume::ProgramLogger(), "Mounted on %s: the files are in %s\n", mountPoint.c_str(), folder.c_str());
    const std::string text = ProgramText("STR_MOUNTED_FILES_IN") + "\n" + folder;
    if (QSystemTrayIcon* icon = volume::ProgramTrayIcon(); icon != nullptr && icon->isVisible()) {
        // Only the newest message opens its folder when clicked.
        static QMetaObject::Connection clicked;
        QObject::disconnect(clicked);
        clicked = QObject::connect(icon, &QSystemTrayIcon::messageClicked, icon,
                                   [folder] { volume::OpenFolder(folder); });
        icon->showMessage(QString::fromLatin1(volume::kProductName),
                          QString::fromStdString(text + "\n" + ProgramText("STR_MOUNTED_CLICK_TO_OPEN")),
                          QSystemTrayIcon::Information, kTrayMessageMs);
        return;
    }
    if (volume::ShowBox({text + "\n\n" + ProgramText("STR_MOUNTED_OPEN_FOLDER"), volume::kProductName,
                         volume::BoxIcon::kInformation, volume::BoxButtons::kYesNo}) == volume::kIdYes) {
        volume::OpenFolder(folder);
    }
}

}  // namespace cv::hub
