/*
 * Computes picture-button geometry without widgets. LayoutButton places the picture and text
 * rectangle, applies explicit positions, then the pressed offset. ChooseButtonImage picks a
 * picture role, and DrawsBorder decides on the border.
 */
#include "cvhub/skin/button_layout.h"

namespace cv::hub {
namespace {

// The gap between a picture at the left and its text.
constexpr int kTextGap = 3;

}  // namespace

ButtonLayout LayoutButton(const ButtonLayoutInput& input) {
    const QRect& client = input.client;
    ButtonLayout layout;
    if (input.image.isEmpty()) {
        layout.text = client;
    } else if (input.placement == kImageLeft) {
        // Example: client (0,0,100,40) and a 16x16 picture give the picture at (0,12), textLeft
        // 19, and text width 100-19=81, since right() is one less than left+width.
        layout.image = QPoint(client.left(), client.top() + (client.height() - input.image.height()) / 2);
        const int textLeft = client.left() + input.image.width() + kTextGap;
        layout.text = QRect(textLeft, client.top(), client.right() + 1 - textLeft, client.height());
    } else {
        // Example: client height 60, picture 32, text 16: top = (60-48)/2 = 6, and the text starts
        // at 38.
        const int top = client.top() + (client.height() - input.image.height() - input.text.height()) / 2;
        layout.image = QPoint(client.left() + (client.width() - input.image.width()) / 2, top);
        layout.text = QRect(client.left(), top + input.image.height(), client.width(), input.text.height());
    }
    // Overrides replace the computed points; the text rectangle keeps its computed size.
    if (input.imagePosition) layout.image = *input.imagePosition;
    if (input.textPosition) layout.text.moveTopLeft(*input.textPosition);
    // The pressed shift comes after the overrides, so overridden positions move too.
    if (input.pressed && input.pressedShift) {
        layout.image += QPoint(1, 1);
        layout.text.translate(1, 1);
    }
    return layout;
}

ButtonImage ChooseButtonImage(const ButtonImageState& state) {
    if (!state.hasImages) return ButtonImage::kNone;
    if (state.disabled) return ButtonImage::kDisabled;
    // In check mode a pressed button shows the pressed picture even when not hovered; outside
    // check mode, pressed without hover shows the normal one.
    if (state.hovered || (state.pressed && state.checkMode)) {
        return state.pressed ? ButtonImage::kPressed : ButtonImage::kHovered;
    }
    return ButtonImage::kNormal;
}

bool DrawsBorder(int style, bool flat, bool pressed, bool hovered, bool enabled) {
    // Style 0 never draws a border.
    return style != 0 && (!flat || pressed || (hovered && enabled));
}

}  // namespace cv::hub
