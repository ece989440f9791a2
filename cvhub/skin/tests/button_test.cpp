/*
 * Tests the button layout helpers and SButton. The layout tests cover where LayoutButton puts the
 * picture and text, which picture ChooseButtonImage picks for a state, and when DrawsBorder draws
 * a border. The button tests cover how SetImages fills in missing pictures, and what a rendered
 * button shows as it is hovered, clicked in check mode and disabled. Each table test runs one
 * function over a list of cases and puts the case in its failure message. The last test saves a
 * screenshot of four buttons for a person to look at.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QImage>
#include <QPainter>

#include <filesystem>

#include "cvhub/skin/button_layout.h"
#include "cvhub/skin/grey_image.h"
#include "cvhub/skin/picture_button.h"
#include "tests/support/qt_application.h"
#include "tests/support/build_paths.h"

namespace cv::hub {
namespace {

// The expected values below follow from this 100 by 40 client area and 30 by 10 text. For example,
// a 20 by 16 picture on the left is centred at y = (40 - 16) / 2 = 12, and the text starts at 20 +
// 3 = 23 with the remaining 77 pixels of width.
ButtonLayoutInput Input(QSize image, int placement = kImageLeft, bool pressed = false, bool shift = true) {
    ButtonLayoutInput input;
    input.client = QRect(0, 0, 100, 40);
    input.image = image;
    input.text = QSize(30, 10);
    input.placement = placement;
    input.pressed = pressed;
    input.pressedShift = shift;
    return input;
}

// Gives fixed positions for the text and the picture, to check that they replace the computed ones
// while the text keeps its computed size of 77 by 40.
ButtonLayoutInput Placed(QPoint text, QPoint image) {
    ButtonLayoutInput input = Input({20, 16});
    input.textPosition = text;
    input.imagePosition = image;
    return input;
}

TEST(ButtonLayout, PlacesPictureAndText) {
    struct Case {
        const char* name;
        ButtonLayoutInput input;
        QPoint image;
        QRect text;
    } cases[] = {
        {"no picture: text centred in the whole button", Input({}), {}, QRect(0, 0, 100, 40)},
        {"picture left, vertically centred, text 3 pixels right of it", Input({20, 16}), {0, 12}, QRect(23, 0, 77, 40)},
        {"picture above, both centred", Input({20, 16}, 1), {40, 7}, QRect(0, 23, 100, 10)},
        {"pressed moves both by one pixel", Input({20, 16}, kImageLeft, true), {1, 13}, QRect(24, 1, 77, 40)},
        {"pressed without the shift stays", Input({20, 16}, kImageLeft, true, false), {0, 12}, QRect(23, 0, 77, 40)},
        {"positions given replace the computed ones", Placed({50, 5}, {2, 3}), {2, 3}, QRect(50, 5, 77, 40)},
    };
    // The picture point is checked only for cases that have a picture; the case without one leaves
    // its expected point default.
    for (const Case& c : cases) {
        const ButtonLayout layout = LayoutButton(c.input);
        if (!c.input.image.isEmpty()) {
            EXPECT_EQ(layout.image, c.image) << c.name;
        }
        EXPECT_EQ(layout.text, c.text) << c.name;
    }
}

// By the cases: without pictures nothing is chosen, disabled wins over every other flag, and
// pressed shows the pressed picture only while hovered unless check mode keeps it.
TEST(ButtonLayout, ChoosesThePictureOfTheState) {
    using enum ButtonImage;
    struct Case {
        ButtonImageState state;
        ButtonImage expected;
    } cases[] = {
        {{false, false, true, true, false}, kNone},
        {{true, true, true, true, true}, kDisabled},
        {{true, false, false, false, false}, kNormal},
        {{true, false, true, false, false}, kHovered},
        {{true, false, true, true, false}, kPressed},
        {{true, false, false, true, true}, kPressed},  // stays pressed in check mode
        {{true, false, false, true, false}, kNormal},  // held while the mouse is elsewhere
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ChooseButtonImage(c.state), c.expected)
            << c.state.hasImages << c.state.disabled << c.state.hovered << c.state.pressed << c.state.checkMode;
    }
}

// By the cases: style 0 never draws, a button that is not flat always draws, and a flat one draws
// while pressed or while hovered, but not when it is hovered and disabled.
TEST(ButtonLayout, BorderFollowsStyleAndFlatness) {
    struct Case {
        int style;
        bool flat, pressed, hovered, enabled, expected;
    } cases[] = {
        {0, false, true, true, true, false},   // no border style draws none
        {1, false, false, false, true, true},  // not flat: always
        {1, true, false, false, true, false},  // flat and idle: none
        {2, true, true, false, true, true},    // flat and pressed
        {1, true, false, true, true, true},    // flat and hovered
        {1, true, false, true, false, false},  // hovered but disabled
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DrawsBorder(c.style, c.flat, c.pressed, c.hovered, c.enabled), c.expected)
            << c.style << c.flat << c.pressed << c.hovered << c.enabled;
    }
}

// Makes a 16 by 12 picture of one colour; that size is what ImageSize reports afterwards.
QImage Filled(QRgb colour, QImage::Format format = QImage::Format_RGB32) {
    QImage image(16, 12, format);
    image.fill(QColor(colour));
    return image;
}

// An empty hovered picture leaves the button with no pictures, so SetImages returns false. Given
// only a hovered picture, the pressed and normal pictures equal it, and the disabled one is its
// grey copy: (200, 100, 50) becomes 124.
TEST(PictureButton, MissingPicturesComeFromTheHoveredOne) {
    SButton button;
    EXPECT_FALSE(button.SetImages(QImage()));
    EXPECT_TRUE(button.BitmapOf(ButtonImage::kNormal).isNull());

    const QImage hovered = Filled(qRgb(200, 100, 50));
    EXPECT_TRUE(button.SetImages(hovered));
    EXPECT_EQ(button.ImageSize(), QSize(16, 12));
    EXPECT_EQ(button.BitmapOf(ButtonImage::kPressed), hovered);
    EXPECT_EQ(button.BitmapOf(ButtonImage::kNormal), hovered);
    EXPECT_EQ(button.BitmapOf(ButtonImage::kDisabled).pixel(0, 0), qRgb(124, 124, 124));

    const QImage pressed = Filled(qRgb(0, 0, 255));
    const QImage disabled = Filled(qRgb(9, 9, 9));
    EXPECT_TRUE(button.SetImages(hovered, pressed, {}, disabled));
    EXPECT_EQ(button.BitmapOf(ButtonImage::kPressed), pressed);
    EXPECT_EQ(button.BitmapOf(ButtonImage::kDisabled), disabled);

    // New pictures of the other kind replace the bitmaps.
    EXPECT_TRUE(button.SetImages(QIcon(QPixmap::fromImage(hovered))));
    // Switching to icons changes the kind and empties the bitmap slots, and a grey disabled icon
    // is made from the hovered one.
    EXPECT_EQ(button.kind(), SButton::ImageKind::kIcon);
    EXPECT_TRUE(button.BitmapOf(ButtonImage::kHovered).isNull());
    EXPECT_FALSE(button.IconOf(ButtonImage::kDisabled).isNull());
}

// Draws the widget into a new image of its own size, so its pixels can be checked without showing
// the widget.
QImage Render(QWidget& widget) {
    QImage image(widget.size(), QImage::Format_RGB32);
    widget.render(&image);
    return image;
}

// The hovered picture is red, the pressed one blue and the normal one green, so the colour at one
// point shows which picture is drawn. Border style 0 means no border is drawn over it.
TEST(PictureButton, DrawsThePictureOfItsStateAndChecksInCheckMode) {
    SButton button;
    button.resize(80, 30);
    button.SetBorderStyle(0);
    button.SetImages(Filled(qRgb(255, 0, 0)), Filled(qRgb(0, 0, 255)), Filled(qRgb(0, 255, 0)));
    // With the picture on the left and centred in a 30 high button, the 12 rows of the picture
    // span y = 9 to 20, so (4, 15) lies inside it.
    const QPoint inPicture(4, 15);
    EXPECT_EQ(Render(button).pixel(inPicture), qRgb(0, 255, 0)) << "normal";

    // Sending the enter event directly sets the hovered state without a real mouse.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&button, &enter);
    EXPECT_TRUE(button.IsHovered());
    EXPECT_EQ(Render(button).pixel(inPicture), qRgb(255, 0, 0)) << "hovered";

    button.SetCheckMode(true);
    // In check mode one click leaves the button pressed and a second click releases it. The
    // pressed picture moves one pixel right and down because the pressed shift is on by default.
    button.click();
    EXPECT_TRUE(button.IsPressed());
    EXPECT_EQ(Render(button).pixel(inPicture + QPoint(1, 1)), qRgb(0, 0, 255)) << "pressed, moved by a pixel";
    button.click();
    EXPECT_FALSE(button.IsPressed());

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&button, &leave);
    EXPECT_FALSE(button.IsHovered());
    // No disabled picture was given, so the disabled button draws the grey copy of the red hovered
    // picture.
    button.setEnabled(false);
    const QRgb disabled = Render(button).pixel(inPicture);
    EXPECT_EQ(disabled, qRgb(GreyValue(255, 0, 0), GreyValue(255, 0, 0), GreyValue(255, 0, 0)));
}

// Kept as an artifact to look at: a row of buttons in their states.
TEST(PictureButton, GalleryOfStates) {
    // Four buttons side by side, each 120 pixels wide in a 130 pixel slot: normal, hovered,
    // pressed through a check-mode click, and disabled.
    QWidget row;
    row.resize(4 * 130, 40);
    // A blue disc on a transparent background, so the screenshot shows how transparency and the
    // grey disabled copy look.
    const QImage picture = [] {
        QImage image(24, 24, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(QColor(0x1f, 0x4e, 0x8c));
        painter.drawEllipse(2, 2, 20, 20);
        return image;
    }();
    const char* labels[] = {"Normal", "Hovered", "Pressed", "Disabled"};
    for (int i = 0; i < 4; ++i) {
        auto* button = new SButton(&row);
        button->setText(QString::fromLatin1(labels[i]));
        button->setGeometry(i * 130 + 5, 5, 120, 30);
        button->SetImages(picture);
        button->SetHoverTextColour(true);
        if (i == 1 || i == 2) {
            QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
            QApplication::sendEvent(button, &enter);
        }
        if (i == 2) {
            button->SetCheckMode(true);
            button->click();
        }
        if (i == 3) button->setEnabled(false);
    }
    // The screenshot goes under the test binary folder; create_directories does nothing when the
    // folder already exists.
    std::filesystem::create_directories(cv::testing::TestBinDir() + "/screenshots");
    EXPECT_TRUE(
        Render(row).save(QString::fromStdString(cv::testing::TestBinDir() + "/screenshots/picture-buttons.png")));
}

}  // namespace
}  // namespace cv::hub
