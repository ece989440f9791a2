/*
 * Returns an icon for a numeric resource id. A shipped Qt resource PNG named by the id wins when
 * it exists. Otherwise only the tray id gets an icon drawn in code at several pixel sizes, and
 * every other id gets a null icon.
 */
#include "widgets/resource_icons.h"

#include <QFile>
#include <QPainter>
#include <QPixmap>

namespace cv::volume {
namespace {

// A closed padlock on a disk: the product's sign, drawn at any size.
QPixmap DrawLockedDisk(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // All coordinates sit on a 16-unit grid scaled by size/16, so the same shapes fill 16, 22, 32
    // or 48 pixels; at 32 pixels one unit is 2 pixels.
    const qreal unit = size / 16.0;
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x1f, 0x4e, 0x8c));
    painter.drawRoundedRect(QRectF(0.5 * unit, 6 * unit, 15 * unit, 9.5 * unit), 1.5 * unit, 1.5 * unit);
    painter.setPen(QPen(QColor(0x9a, 0xa5, 0xb1), 1.6 * unit, Qt::SolidLine, Qt::FlatCap));
    painter.setBrush(Qt::NoBrush);
    // Qt arc angles are in sixteenths of a degree, so 0 to 180*16 draws the upper half circle of
    // the shackle.
    painter.drawArc(QRectF(4.5 * unit, 1.5 * unit, 7 * unit, 7 * unit), 0, 180 * 16);
    painter.drawLine(QPointF(4.5 * unit, 5 * unit), QPointF(4.5 * unit, 6.5 * unit));
    painter.drawLine(QPointF(11.5 * unit, 5 * unit), QPointF(11.5 * unit, 6.5 * unit));
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xf2, 0xc1, 0x4e));
    painter.drawEllipse(QRectF(6.5 * unit, 8.5 * unit, 3 * unit, 3 * unit));
    painter.drawRect(QRectF(7.4 * unit, 10.5 * unit, 1.2 * unit, 3 * unit));
    return pixmap;
}

}  // namespace

QIcon ResourceIcon(int id) {
    const QString shipped = QStringLiteral(":/icons/%1.png").arg(id);
    if (QFile::exists(shipped)) return QIcon(shipped);
    if (id != kTrayIconId) return {};
    QIcon icon;
    for (int size : {16, 22, 32, 48}) icon.addPixmap(DrawLockedDisk(size));
    return icon;
}

}  // namespace cv::volume
