#pragma once
// Where a picture button puts its picture and text, which of its pictures it
// shows, and when it draws its border: plain geometry, without widgets.
#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>

namespace cv::hub {

// Picture placement: left of the text, vertically centred (the default);
// any other value puts the picture above the text, both centred.
inline constexpr int kImageLeft = 3;

struct ButtonLayoutInput {
    QRect client;
    QSize image;  // empty: no picture
    QSize text;   // the text's extent
    int placement = kImageLeft;
    bool pressed = false;
    bool pressedShift = true;            // contents move one pixel right and down while pressed
    std::optional<QPoint> textPosition;  // overrides the computed positions
    std::optional<QPoint> imagePosition;
};

struct ButtonLayout {
    QPoint image;  // top left of the picture
    QRect text;    // the text is centred in this rectangle
};

ButtonLayout LayoutButton(const ButtonLayoutInput& input);

enum class ButtonImage { kNone, kNormal, kHovered, kPressed, kDisabled };

struct ButtonImageState {
    bool hasImages = false;
    bool disabled = false;
    bool hovered = false;
    bool pressed = false;
    bool checkMode = false;
};

// The disabled picture while disabled; while hovered or pressed in check
// mode the pressed picture when pressed, else the hovered one; otherwise the
// normal picture (which is the hovered one when none was given).
ButtonImage ChooseButtonImage(const ButtonImageState& state);

// Border styles: 0 none, 1 thin 3D frame, 2 soft raised or sunken edge.
// A flat button shows its border only while pressed, or hovered and enabled.
bool DrawsBorder(int style, bool flat, bool pressed, bool hovered, bool enabled);

}  // namespace cv::hub
