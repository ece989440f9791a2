#include "cvhub/mainwnd/control_panel_window.h"

#include <QPainter>

#include "cvhub/common/program_flags.h"
#include "cvhub/skin/textures.h"
#include "platform/dialogs/dialog_template.h"
#include "volume/helpers/product_name.h"

namespace cv::hub {

ControlPanelWindow::ControlPanelWindow(const QIcon& smallIcon, const QIcon& largeIcon) {
    dialogs::MarkAsTemplate(this, kTemplate);
    setWindowTitle(QString::fromLatin1(volume::kProductName));
    QIcon icon = largeIcon;
    for (const QSize& size : smallIcon.availableSizes()) icon.addPixmap(smallIcon.pixmap(size));
    setWindowIcon(icon);
    setMinimumSize(480, 320);
    resize(640, 420);
    if (UseNewInterface()) Textures_FitWindow(this, kHeader, kNoPicture);
}

void ControlPanelWindow::BringToFront() {
    showNormal();
    raise();
    activateWindow();
}

void ControlPanelWindow::paintEvent(QPaintEvent* event) {
    if (!UseNewInterface()) {
        QWidget::paintEvent(event);
        return;
    }
    QPainter painter(this);
    Textures_PaintBackground(this, painter, kHeader, kNoPicture);
}

}  // namespace cv::hub
