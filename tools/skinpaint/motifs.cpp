/*
 * Draws the shapes and background fills that skinpaint composes into pictures, each sized from the
 * rectangle it is given. Every Draw function and FillTexture wrap their work in save() and
 * restore(), so pens, brushes, clips and render hints set here do not reach the caller. FillBanner
 * uses only fillRect and changes no painter state. FillTexture takes its random choices from a
 * local generator seeded per call, so equal seeds give identical pixels on every run.
 */
#include "tools/skinpaint/motifs.h"

#include <QLinearGradient>
#include <QPainterPath>
#include <QRadialGradient>

namespace skinpaint {
namespace {

// A small, fixed pseudo-random sequence: pictures come out the same on every build.
uint32_t NextRandom(uint32_t& state) {
    // Unsigned arithmetic wraps modulo 2^32, so the seed fixes the whole sequence, and the shift
    // drops the low 8 bits, which repeat quickly in this kind of generator. From state 0 the first
    // call returns 1013904223 >> 8 = 3960563.
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

}  // namespace

void FillBanner(QPainter& painter, const QRectF& area) {
    QLinearGradient band(area.topLeft(), area.topRight());
    band.setColorAt(0.0, kNightBlue);
    band.setColorAt(0.65, kDeepBlue);
    band.setColorAt(1.0, kTeal);
    painter.fillRect(area, band);
    // This white glow is centred on the top edge a fifth of the way across, with a radius of half
    // the width, and fades from alpha 60 to 0. It is painted over the band and before the gold
    // rule.
    QRadialGradient light(area.left() + area.width() * 0.2, area.top(), area.width() * 0.5);
    light.setColorAt(0.0, QColor(255, 255, 255, 60));
    light.setColorAt(1.0, QColor(255, 255, 255, 0));
    painter.fillRect(area, light);
    // A thin gold rule along the lower edge.
    painter.fillRect(QRectF(area.left(), area.bottom() - 3, area.width(), 3), kGold);
}

void FillTexture(QPainter& painter, const QRectF& area, int seed) {
    painter.fillRect(area, kMist);
    uint32_t state = static_cast<uint32_t>(seed) * 2654435761u;
    // NextRandom % 5 is 0 to 4, so threads lie 7 to 11 pixels apart.
    const qreal spacing = 7 + (NextRandom(state) % 5);
    painter.save();
    painter.setClipRect(area);
    painter.setRenderHint(QPainter::Antialiasing);
    // Each thread rises one pixel right for each pixel up across the full height. Starting one
    // height left of the area makes the first thread end at the top-left corner, so the lower-left
    // triangle is covered, and the clip set above trims what lies outside.
    for (qreal x = area.left() - area.height(); x < area.right(); x += spacing) {
        const int shade = 222 + static_cast<int>(NextRandom(state) % 14);
        // shade is 222 to 235 and is tinted towards blue; shade 230, for example, gives RGB (222,
        // 227, 236).
        painter.setPen(QPen(QColor(shade - 8, shade - 3, shade + 6 > 255 ? 255 : shade + 6), 1.0));
        painter.drawLine(QPointF(x, area.bottom()), QPointF(x + area.height(), area.top()));
    }
    // Light grain, so the surface does not look flat.
    for (int dot = 0; dot < static_cast<int>(area.width() * area.height() / 40); ++dot) {
        // There is one dot per 40 square pixels, so a 460 x 380 area gets 4370. Taking the random
        // value modulo the truncated width and height keeps each dot inside the area.
        const qreal x = area.left() + NextRandom(state) % static_cast<uint32_t>(area.width());
        const qreal y = area.top() + NextRandom(state) % static_cast<uint32_t>(area.height());
        painter.fillRect(QRectF(x, y, 1, 1), QColor(255, 255, 255, 90));
    }
    painter.restore();
}

void DrawDisk(QPainter& painter, const QRectF& area) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal radius = area.height() * 0.12;
    QLinearGradient body(area.topLeft(), area.bottomLeft());
    body.setColorAt(0.0, QColor(0xd8, 0xde, 0xe5));
    body.setColorAt(1.0, kSteel);
    painter.setPen(QPen(kNightBlue, area.height() * 0.04));
    painter.setBrush(body);
    painter.drawRoundedRect(area, radius, radius);
    // The front panel with its light.
    const QRectF panel(area.left() + area.width() * 0.08, area.top() + area.height() * 0.55, area.width() * 0.84,
                       area.height() * 0.3);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x5b, 0x66, 0x73));
    painter.drawRoundedRect(panel, radius * 0.5, radius * 0.5);
    const qreal lamp = panel.height() * 0.45;
    painter.setBrush(QColor(0x7c, 0xe0, 0x7a));
    painter.drawEllipse(QRectF(panel.right() - lamp * 1.8, panel.center().y() - lamp / 2, lamp, lamp));
    painter.restore();
}

void DrawPadlock(QPainter& painter, const QRectF& area, const QColor& body) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal w = area.width();
    const qreal h = area.height();
    // The shackle.
    painter.setPen(QPen(kSteel, w * 0.12, Qt::SolidLine, Qt::FlatCap));
    painter.setBrush(Qt::NoBrush);
    // The shackle's square takes its side and top offset from the width alone, so it stays round
    // in a tall area. Qt counts arc angles in sixteenths of a degree counter-clockwise from three
    // o'clock, so 0 to 180 * 16 is the upper half.
    const QRectF arc(area.left() + w * 0.22, area.top() + w * 0.06, w * 0.56, w * 0.56);
    painter.drawArc(arc, 0, 180 * 16);
    painter.drawLine(QPointF(arc.left(), arc.center().y()), QPointF(arc.left(), area.top() + h * 0.48));
    painter.drawLine(QPointF(arc.right(), arc.center().y()), QPointF(arc.right(), area.top() + h * 0.48));
    // The body and its keyhole.
    const QRectF box(area.left(), area.top() + h * 0.45, w, h * 0.55);
    QLinearGradient fill(box.topLeft(), box.bottomLeft());
    fill.setColorAt(0.0, body.lighter(130));
    fill.setColorAt(1.0, body);
    painter.setPen(QPen(body.darker(150), w * 0.03));
    painter.setBrush(fill);
    painter.drawRoundedRect(box, w * 0.1, w * 0.1);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kNightBlue);
    const qreal hole = w * 0.18;
    painter.drawEllipse(QRectF(box.center().x() - hole / 2, box.top() + box.height() * 0.25, hole, hole));
    painter.drawRect(QRectF(box.center().x() - hole * 0.2, box.top() + box.height() * 0.25 + hole * 0.6, hole * 0.4,
                            box.height() * 0.35));
    painter.restore();
}

void DrawKey(QPainter& painter, const QRectF& area) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal h = area.height();
    const qreal ring = h * 0.8;
    painter.setPen(QPen(kGold.darker(140), h * 0.06));
    painter.setBrush(kGold);
    QPainterPath key;
    key.addEllipse(QRectF(area.left(), area.center().y() - ring / 2, ring, ring));
    key.addRect(QRectF(area.left() + ring * 0.9, area.center().y() - h * 0.09, area.width() - ring * 0.9, h * 0.18));
    key.addRect(QRectF(area.right() - area.width() * 0.12, area.center().y(), area.width() * 0.07, h * 0.3));
    key.addRect(QRectF(area.right() - area.width() * 0.26, area.center().y(), area.width() * 0.07, h * 0.22));
    // simplified() merges the overlapping ring, shaft and teeth into one outline. Without it the
    // pen would trace their inner edges, and the default odd-even fill would leave the overlaps
    // empty.
    painter.drawPath(key.simplified());
    painter.setBrush(kNightBlue);
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QRectF(area.left() + ring * 0.3, area.center().y() - ring * 0.2, ring * 0.4, ring * 0.4));
    painter.restore();
}

void DrawToken(QPainter& painter, const QRectF& area) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal w = area.width();
    const qreal h = area.height();
    // The ring.
    painter.setPen(QPen(kSteel, w * 0.06));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QRectF(area.left(), area.top(), w * 0.36, w * 0.36));
    // The body with its plug.
    const QRectF body(area.left() + w * 0.2, area.top() + w * 0.2, w * 0.55, h - w * 0.2);
    painter.setPen(QPen(kNightBlue, w * 0.03));
    painter.setBrush(kDeepBlue);
    painter.drawRoundedRect(body, w * 0.08, w * 0.08);
    painter.setBrush(kSteel);
    // The plug starts 2% of the width inside the body's right edge, which lies at 0.2 + 0.55 =
    // 0.75 of the width. It ends at 0.95, inside the area.
    painter.drawRect(QRectF(body.right() - w * 0.02, body.center().y() - h * 0.12, w * 0.22, h * 0.24));
    painter.setPen(Qt::NoPen);
    painter.setBrush(kGold);
    painter.drawEllipse(QRectF(body.left() + body.width() * 0.3, body.center().y() - w * 0.08, w * 0.16, w * 0.16));
    painter.restore();
}

void DrawArrow(QPainter& painter, const QRectF& area, qreal angle, const QColor& colour) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(area.center());
    // Translating to the centre first makes the rotation turn the arrow about its middle. A
    // positive angle turns it clockwise on screen, since y grows downwards.
    painter.rotate(angle);
    const qreal w = area.width() / 2;
    const qreal h = area.height() / 2;
    QPainterPath arrow;
    // In the centred frame the shaft is 70% of the height thick and runs from the left edge to 15%
    // right of centre. There the head widens to the full height and narrows to a point at the
    // right edge.
    arrow.moveTo(-w, -h * 0.35);
    arrow.lineTo(w * 0.15, -h * 0.35);
    arrow.lineTo(w * 0.15, -h);
    arrow.lineTo(w, 0);
    arrow.lineTo(w * 0.15, h);
    arrow.lineTo(w * 0.15, h * 0.35);
    arrow.lineTo(-w, h * 0.35);
    arrow.closeSubpath();
    painter.setPen(QPen(colour.darker(160), 1.0));
    painter.setBrush(colour);
    painter.drawPath(arrow);
    painter.restore();
}

void DrawSheet(QPainter& painter, const QRectF& area) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal fold = area.width() * 0.3;
    QPainterPath sheet;
    sheet.moveTo(area.topLeft());
    sheet.lineTo(area.right() - fold, area.top());
    sheet.lineTo(area.right(), area.top() + fold);
    sheet.lineTo(area.bottomRight());
    sheet.lineTo(area.bottomLeft());
    sheet.closeSubpath();
    painter.setPen(QPen(kNightBlue, area.width() * 0.04));
    painter.setBrush(Qt::white);
    painter.drawPath(sheet);
    painter.setPen(QPen(kSteel, area.width() * 0.05));
    for (int line = 1; line <= 4; ++line) {
        // Four rules share the height below the fold in steps of a 5.5th, which leaves a bottom
        // margin. A 20 x 30 sheet has a fold of 6 and rules near y 10.4, 14.7, 19.1 and 23.5.
        const qreal y = area.top() + fold + line * (area.height() - fold) / 5.5;
        painter.drawLine(QPointF(area.left() + area.width() * 0.15, y), QPointF(area.right() - area.width() * 0.15, y));
    }
    painter.restore();
}

}  // namespace skinpaint
