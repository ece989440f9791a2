/*
 * Paints a QPushButton with pictures for four roles, held either as QImages or as QIcons.
 * LayoutButton places the picture and text, ChooseButtonImage picks the role, and DrawsBorder
 * decides the border. SetImages needs a hovered picture: it fills missing roles from that picture
 * or its grey copy and records its size. paintEvent treats an empty size as "no pictures". Enter
 * and leave events track hover, and in check mode each click flips pressedToggle_.
 */
#include "cvhub/skin/picture_button.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <qdrawutil.h>

#include "cvhub/skin/grey_image.h"

namespace cv::hub {
namespace {

// While hovered the text turns blue when the button asks for it.
const QColor kHoverText(0x00, 0x00, 0xFF);

// ButtonImage values index the role arrays directly; slot 0 (kNone) is never filled.
size_t IndexOf(ButtonImage role) { return static_cast<size_t>(role); }

// The pictures of the four roles from those given: the hovered one stands in
// for a missing pressed or normal one, its grey copy for a missing disabled one.
template <typename Picture, typename Grey>
bool FillRoles(Picture (&roles)[5], const Picture& hovered, const Picture& pressed, const Picture& normal,
               const Picture& disabled, Grey grey) {
    // Without a hovered picture nothing is stored; since ClearImages ran first, the button then
    // has no pictures.
    if (hovered.isNull()) return false;
    roles[IndexOf(ButtonImage::kHovered)] = hovered;
    roles[IndexOf(ButtonImage::kPressed)] = pressed.isNull() ? hovered : pressed;
    roles[IndexOf(ButtonImage::kNormal)] = normal.isNull() ? hovered : normal;
    // A grey copy is made only when no disabled picture is given.
    roles[IndexOf(ButtonImage::kDisabled)] = disabled.isNull() ? grey(hovered) : disabled;
    return true;
}

}  // namespace

SButton::SButton(QWidget* parent) : QPushButton(parent) {
    setAttribute(Qt::WA_Hover);
    // Each click repaints; only in check mode does it also flip the held pressed state.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (checkMode_) pressedToggle_ = !pressedToggle_;
        update();
    });
}

void SButton::ClearImages() {
    for (QImage& bitmap : bitmaps_) bitmap = QImage();
    for (QIcon& icon : icons_) icon = QIcon();
    imageSize_ = QSize();
    update();
}

bool SButton::SetImages(const QImage& hovered, const QImage& pressed, const QImage& normal, const QImage& disabled) {
    ClearImages();
    kind_ = ImageKind::kBitmap;
    // kind_ changes even when filling fails, but imageSize_ stays empty, so no picture is drawn.
    if (!FillRoles(bitmaps_, hovered, pressed, normal, disabled, MakeGreyImage)) return false;
    imageSize_ = hovered.size();
    return true;
}

bool SButton::SetImages(const QIcon& hovered, const QIcon& pressed, const QIcon& normal, const QIcon& disabled) {
    ClearImages();
    kind_ = ImageKind::kIcon;
    if (!FillRoles(icons_, hovered, pressed, normal, disabled, MakeGreyIcon)) return false;
    const QList<QSize> sizes = hovered.availableSizes();
    // An icon that lists no sizes is drawn at 32x32.
    imageSize_ = sizes.isEmpty() ? QSize(32, 32) : sizes.first();
    return true;
}

QImage SButton::BitmapOf(ButtonImage role) const { return bitmaps_[IndexOf(role)]; }

QIcon SButton::IconOf(ButtonImage role) const { return icons_[IndexOf(role)]; }

void SButton::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    update();
    QPushButton::enterEvent(event);
}

void SButton::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    QPushButton::leaveEvent(event);
}

// Bitmaps are drawn at their own size; icons are rendered at imageSize_.
void SButton::DrawImage(QPainter& painter, ButtonImage role, const QPoint& at) const {
    if (kind_ == ImageKind::kBitmap) {
        painter.drawImage(at, bitmaps_[IndexOf(role)]);
    } else {
        painter.drawPixmap(at, icons_[IndexOf(role)].pixmap(imageSize_));
    }
}

void SButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const bool pressed = IsPressed();
    const bool enabled = isEnabled();
    const QRect client = rect();

    // Background: the button face, or a halftone in the highlight colour
    // while a check-mode button stays pressed and the mouse is elsewhere.
    if (checkMode_ && pressed && !hovered_) {
        // Dense4Pattern gives the halftone over the highlight colour.
        painter.fillRect(client, QBrush(palette().color(QPalette::Highlight), Qt::Dense4Pattern));
    } else {
        painter.fillRect(client, palette().color(QPalette::Button));
    }

    const bool hasImages = !imageSize_.isEmpty();
    const QSize textSize = fontMetrics().size(Qt::TextShowMnemonic, text());
    // Passing an empty picture size makes LayoutButton give the whole client rectangle to the
    // text.
    const ButtonLayout layout = LayoutButton({client, hasImages ? imageSize_ : QSize(), textSize, placement_, pressed,
                                              pressedShift_, textPosition_, imagePosition_});
    const ButtonImage role = ChooseButtonImage({hasImages, !enabled, hovered_, pressed, checkMode_});
    if (role != ButtonImage::kNone) DrawImage(painter, role, layout.image);

    QPalette textPalette = palette();
    if (hoverTextColour_ && hovered_ && enabled) textPalette.setColor(QPalette::ButtonText, kHoverText);
    // Text is left-aligned only beside a left picture with no text override; otherwise it is
    // centred.
    const int alignment = hasImages && placement_ == kImageLeft && !textPosition_
                              ? Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic
                              : Qt::AlignCenter | Qt::TextShowMnemonic;
    style()->drawItemText(&painter, layout.text, alignment, textPalette, enabled, text(), QPalette::ButtonText);

    if (focusRectangle_ && hasFocus() && enabled) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        // The focus frame is inset 3 pixels from each edge.
        focus.rect = client.adjusted(3, 3, -3, -3);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
    }
    if (DrawsBorder(borderStyle_, flat_, pressed, hovered_, enabled)) {
        // Style 1 draws a thin shaded rectangle, and any other non-zero style draws a shaded
        // panel; both appear sunken while pressed.
        if (borderStyle_ == 1) {
            qDrawShadeRect(&painter, client, palette(), pressed, 1);
        } else {
            qDrawShadePanel(&painter, client, palette(), pressed, 1);
        }
    }
}

}  // namespace cv::hub
