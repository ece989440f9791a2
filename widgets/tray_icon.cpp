/*
 * Keeps one process-wide tray icon in a function-local QPointer that UpdateTrayIcon creates or
 * deletes and the two accessors read. The QPointer turns null by itself once the icon is deleted,
 * so later queries see null.
 */
#include "widgets/tray_icon.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSystemTrayIcon>

#include "widgets/resource_icons.h"
#include "volume/helpers/product_name.h"
#include "volume/settings/settings_store.h"

namespace cv::volume {
namespace {

// Owned by the application object, so it goes with it at exit.
QPointer<QSystemTrayIcon>& Icon() {
    static QPointer<QSystemTrayIcon> icon;
    return icon;
}

}  // namespace

bool UpdateTrayIcon(int action) {
    QPointer<QSystemTrayIcon>& icon = Icon();
    if (action != 0 || !GetTrayIcon()) {
        // Deleting a null pointer does nothing, so removing twice is harmless.
        delete icon.data();
        return false;
    }
    // An existing icon is kept, so repeated calls with 0 never add a second one.
    if (icon) return true;
    const QIcon picture = ResourceIcon(kTrayIconId);
    if (picture.isNull() || !QSystemTrayIcon::isSystemTrayAvailable()) return false;
    icon = new QSystemTrayIcon(picture, QCoreApplication::instance());
    icon->setToolTip(QString::fromLatin1(kProductName));
    icon->show();
    return true;
}

QSystemTrayIcon* ProgramTrayIcon() { return Icon().data(); }

bool TrayIconShown() { return Icon() && QSystemTrayIcon::isSystemTrayAvailable(); }

}  // namespace cv::volume
