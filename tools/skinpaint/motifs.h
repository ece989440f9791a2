#pragma once
// The shapes the product's pictures are made of: a disk, a padlock, a key, a
// token, an arrow and the background fills. Each draws into a rectangle, so
// one shape serves every picture size.
#include <QColor>
#include <QPainter>
#include <QRectF>

namespace skinpaint {

// The product's colours.
inline const QColor kDeepBlue(0x1f, 0x4e, 0x8c);
inline const QColor kNightBlue(0x12, 0x2c, 0x52);
inline const QColor kTeal(0x2a, 0x8c, 0x9a);
inline const QColor kSteel(0x9a, 0xa5, 0xb1);
inline const QColor kGold(0xf2, 0xc1, 0x4e);
inline const QColor kMist(0xe9, 0xee, 0xf3);

// A band from night blue to teal with a soft light from the upper left.
void FillBanner(QPainter& painter, const QRectF& area);
// A light, quiet surface for texts: mist with faint diagonal threads whose
// spacing and shade come from the seed, so each texture looks its own.
void FillTexture(QPainter& painter, const QRectF& area, int seed);
// A hard disk seen from the front, with its light.
void DrawDisk(QPainter& painter, const QRectF& area);
// A closed padlock.
void DrawPadlock(QPainter& painter, const QRectF& area, const QColor& body);
// A key lying to the right.
void DrawKey(QPainter& painter, const QRectF& area);
// A token on its ring.
void DrawToken(QPainter& painter, const QRectF& area);
// An arrow pointing right (angle 0) or turned by the angle in degrees.
void DrawArrow(QPainter& painter, const QRectF& area, qreal angle, const QColor& colour);
// A sheet of paper with a folded corner.
void DrawSheet(QPainter& painter, const QRectF& area);

}  // namespace skinpaint
