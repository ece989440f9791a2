/*
 * Keeps at most one tray icon alive: UpdateTrayIcon creates it on demand, and ProgramTrayIcon
 * returns it, or null while none exists.
 */
#include "volume/gui/tray_icon.h"

#include <QSystemTrayIcon>

#include <memory>

#include "volume/gui/resource_icons.h"
#include "volume/helpers/product_name.h"
#include "volume/settings/settings_store.h"

namespace cv::volume {
namespace {

std::unique_ptr<QSystemTrayIcon>& Icon() {
    static std::unique_ptr<QSystemTrayIcon> icon;
    return icon;
}

}  // namespace

bool UpdateTrayIcon(int action) {
    std::unique_ptr<QSystemTrayIcon>& icon = Icon();
    // A nonzero action or a disabled tray setting destroys the icon and reports false.
    if (action != 0 || !GetTrayIcon()) {
        icon.reset();
        return false;
    }
    if (icon) return true;
    const QIcon picture = ResourceIcon(kTrayIconId);
    // Without a picture or a system tray no icon is made, and a later call tries again.
    if (picture.isNull() || !QSystemTrayIcon::isSystemTrayAvailable()) return false;
    icon = std::make_unique<QSystemTrayIcon>(picture);
    icon->setToolTip(QString::fromLatin1(kProductName));
    icon->show();
    return true;
}

QSystemTrayIcon* ProgramTrayIcon() { return Icon().get(); }

}  // namespace cv::volume
