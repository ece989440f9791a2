/*
 * Tests MakeGreyImage and MakeGreyIcon across picture formats: colour tables, 24 and 32 bit
 * pixels, 16 bit fields, alpha, formats that are left unchanged, and icons with several sizes. The
 * orange used throughout is fixed at compile time to grey 124 through GreyValue, and most checks
 * compare against that number.
 */
#include <gtest/gtest.h>

#include <QIcon>
#include <QImage>
#include <QPixmap>

#include <cstdint>
#include <cstring>

#include "cvhub/skin/grey_image.h"
#include "tests/support/qt_application.h"

namespace cv::hub {
namespace {

constexpr QRgb kOrange = qRgb(200, 100, 50);
static_assert(GreyValue(200, 100, 50) == 124);

// One pixel of (200, 100, 50) in each kind of picture the grey copy works
// on: colour tables, 24 and 32 bits.
TEST(GreyImage, EachDepthTurns200_100_50Into124) {
    const QImage::Format formats[] = {
        QImage::Format_Indexed8, QImage::Format_Mono,     QImage::Format_MonoLSB, QImage::Format_RGB888,
        QImage::Format_BGR888,   QImage::Format_RGB32,    QImage::Format_ARGB32,  QImage::Format_ARGB32_Premultiplied,
        QImage::Format_RGBX8888, QImage::Format_RGBA8888,
    };
    for (QImage::Format format : formats) {
        QImage image(3, 2, format);
        // Formats of eight bits or fewer keep their colours in a table. The orange goes into entry
        // 0 and every pixel is set to index 0; the other formats are filled with the colour
        // directly.
        const bool table = image.depth() <= 8;
        if (table) {
            image.setColorTable({kOrange, qRgb(0, 0, 0)});
            image.fill(0);
        } else {
            image.fill(QColor(kOrange));
        }
        const QImage grey = MakeGreyImage(image);
        ASSERT_EQ(grey.format(), format) << format;
        EXPECT_EQ(grey.pixel(1, 1), qRgb(124, 124, 124)) << format;
        if (table) {
            // Only the table entries turn grey, so black, whose grey is black, stays as it was.
            EXPECT_EQ(grey.color(1), qRgb(0, 0, 0)) << "black entries stay black";
        }
        EXPECT_EQ(image.pixel(1, 1), kOrange) << "the original is untouched";
    }
}

// Bit-field pictures (five, six and five bits) become grey on their stored colour.
TEST(GreyImage, SixteenBitFieldsBecomeGrey) {
    QImage image(1, 1, QImage::Format_RGB16);
    image.fill(QColor(kOrange));
    // RGB16 loses low bits when the colour is stored, so the expected grey comes from the colour
    // read back rather than from the orange. The check allows 4 off, and red must equal blue.
    const QRgb stored = image.pixel(0, 0);
    const QRgb grey = MakeGreyImage(image).pixel(0, 0);
    EXPECT_EQ(qRed(grey), qBlue(grey));
    EXPECT_NEAR(qGreen(grey), GreyValue(qRed(stored), qGreen(stored), qBlue(stored)), 4);
}

TEST(GreyImage, SixteenBitsWithFiveBitColoursTakeTheGreyOnTheFiveBitValues) {
    QImage image(1, 1, QImage::Format_RGB555);
    // Packs the channels by hand into five-bit fields: 200 >> 3 = 25, 100 >> 3 = 12 and 50 >> 3 =
    // 6. The grey of these values, 15, must then appear in all three fields.
    const uint16_t orange = (200 >> 3) << 10 | (100 >> 3) << 5 | (50 >> 3);
    std::memcpy(image.scanLine(0), &orange, sizeof orange);
    const QImage grey = MakeGreyImage(image);
    uint16_t pixel = 0;
    std::memcpy(&pixel, grey.constScanLine(0), sizeof pixel);
    const int expected = GreyValue(200 >> 3, 100 >> 3, 50 >> 3);
    EXPECT_EQ(expected, 15);
    EXPECT_EQ((pixel >> 10) & 0x1F, expected);
    EXPECT_EQ((pixel >> 5) & 0x1F, expected);
    EXPECT_EQ(pixel & 0x1F, expected);
}

TEST(GreyImage, TransparencyStaysAndOtherKindsStayAsTheyAre) {
    QImage translucent(1, 1, QImage::Format_ARGB32);
    translucent.setPixel(0, 0, qRgba(200, 100, 50, 128));
    // Alpha 128 is kept and only the colour turns grey.
    EXPECT_EQ(MakeGreyImage(translucent).pixel(0, 0), qRgba(124, 124, 124, 128));

    QImage greyscale(1, 1, QImage::Format_Grayscale8);
    greyscale.fill(77);
    // A Grayscale8 picture comes back equal to the input, and a null image stays null.
    EXPECT_EQ(MakeGreyImage(greyscale), greyscale);
    EXPECT_TRUE(MakeGreyImage(QImage()).isNull());
}

TEST(GreyImage, IconsTurnGreyAtEverySizeKeepingTheirMask) {
    QIcon icon;
    // Two sizes, each with one orange centre pixel on transparency. The grey icon must keep both
    // sizes, turn the centre pixel to 124 and keep the corner transparent.
    for (int size : {16, 32}) {
        QImage picture(size, size, QImage::Format_ARGB32);
        picture.fill(Qt::transparent);
        picture.setPixel(size / 2, size / 2, kOrange);
        icon.addPixmap(QPixmap::fromImage(picture));
    }
    const QIcon grey = MakeGreyIcon(icon);
    ASSERT_EQ(grey.availableSizes().size(), 2);
    for (int size : {16, 32}) {
        const QImage picture = grey.pixmap(QSize(size, size)).toImage().convertToFormat(QImage::Format_ARGB32);
        EXPECT_EQ(picture.pixel(size / 2, size / 2), qRgb(124, 124, 124)) << size;
        EXPECT_EQ(qAlpha(picture.pixel(0, 0)), 0) << size;
    }
}

}  // namespace
}  // namespace cv::hub
