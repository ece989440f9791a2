#pragma once
// SButton: the new interface's picture button. It shows a hovered, pressed,
// normal and disabled picture (bitmaps or icons, one kind for all four),
// makes the disabled one grey when it is not given, tracks the mouse to show
// the hovered look, can stay pressed between clicks (check mode), and draws
// its border only where its style asks for one.
#include <QIcon>
#include <QImage>
#include <QPushButton>

#include <optional>

#include "cvhub/skin/button_layout.h"

namespace cv::hub {

class SButton : public QPushButton {
    Q_OBJECT

public:
    enum class ImageKind { kBitmap, kIcon };

    explicit SButton(QWidget* parent = nullptr);

    // Drops the previous pictures. Without a hovered picture the button has
    // none; a missing pressed or normal picture is the hovered one; a missing
    // disabled one is made grey from the hovered one. True when the button
    // has a disabled picture afterwards.
    bool SetImages(const QImage& hovered, const QImage& pressed = {}, const QImage& normal = {},
                   const QImage& disabled = {});
    bool SetImages(const QIcon& hovered, const QIcon& pressed = {}, const QIcon& normal = {},
                   const QIcon& disabled = {});

    void SetBorderStyle(int style) {
        borderStyle_ = style;
        update();
    }
    void SetFlat(bool flat) {
        flat_ = flat;
        update();
    }
    void SetCheckMode(bool on) { checkMode_ = on; }
    void SetFocusRectangle(bool on) { focusRectangle_ = on; }
    void SetHoverTextColour(bool on) { hoverTextColour_ = on; }
    void SetPressedShift(bool on) { pressedShift_ = on; }
    void SetImagePlacement(int placement) {
        placement_ = placement;
        update();
    }
    void SetTextPosition(int x, int y) {
        textPosition_ = QPoint(x, y);
        update();
    }
    void SetImagePosition(int x, int y) {
        imagePosition_ = QPoint(x, y);
        update();
    }
    // The text font; the widget's own when never set.
    void SetFont(const QFont& font) { setFont(font); }

    bool IsHovered() const { return hovered_; }
    // Pressed: held down by the mouse, or toggled on in check mode.
    bool IsPressed() const { return isDown() || (checkMode_ && pressedToggle_); }
    ImageKind kind() const { return kind_; }
    QSize ImageSize() const { return imageSize_; }
    // The picture of one role, as the button keeps it (a null image for icons).
    QImage BitmapOf(ButtonImage role) const;
    QIcon IconOf(ButtonImage role) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void ClearImages();
    void DrawImage(QPainter& painter, ButtonImage role, const QPoint& at) const;

    bool pressedToggle_ = false;
    int borderStyle_ = 1;
    bool flat_ = true;
    bool checkMode_ = false;
    bool focusRectangle_ = false;
    bool hoverTextColour_ = false;
    bool pressedShift_ = true;
    // Indexed by ButtonImage (kNormal .. kDisabled); one kind is used.
    QImage bitmaps_[5];
    QIcon icons_[5];
    ImageKind kind_ = ImageKind::kBitmap;
    int placement_ = kImageLeft;
    QSize imageSize_;
    bool hovered_ = false;
    std::optional<QPoint> textPosition_;
    std::optional<QPoint> imagePosition_;
};

}  // namespace cv::hub
