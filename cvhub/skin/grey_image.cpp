/*
 * Makes grey copies of images and icons, choosing the method by pixel format. Palette formats grey
 * their colour table. RGB555 greys the 5-bit fields in place. Listed 16-, 24- and 32-bit formats
 * go pixel by pixel through QRgb. Other formats are copied unchanged. Icons grey each available
 * size.
 */
#include "cvhub/skin/grey_image.h"

#include <cstdint>
#include <cstring>

namespace cv::hub {
namespace {

// Alpha is carried over unchanged.
QRgb GreyOf(QRgb colour) {
    const int grey = GreyValue(qRed(colour), qGreen(colour), qBlue(colour));
    return qRgba(grey, grey, grey, qAlpha(colour));
}

// Greying the table changes every pixel that uses it, with no loop over pixels.
void GreyColourTable(QImage& image) {
    QList<QRgb> table = image.colorTable();
    for (QRgb& entry : table) entry = GreyOf(entry);
    image.setColorTable(table);
}

// 16 bits, 5 bits per colour (bit 15 unused): the grey is taken on the 5-bit values.
void Grey555(QImage& image) {
    for (int y = 0; y < image.height(); ++y) {
        uchar* line = image.scanLine(y);
        for (int x = 0; x < image.width(); ++x) {
            uint16_t pixel = 0;
            std::memcpy(&pixel, line + x * 2, sizeof pixel);
            // Example: pure red 0x7C00 has red 31, giving grey 930/100 = 9, so the pixel becomes
            // 0x2529; white 0x7FFF stays 0x7FFF.
            const int grey = GreyValue((pixel >> 10) & 0x1F, (pixel >> 5) & 0x1F, pixel & 0x1F);
            // Bit 15 is kept as it was.
            pixel = static_cast<uint16_t>((pixel & 0x8000) | (grey << 10) | (grey << 5) | grey);
            std::memcpy(line + x * 2, &pixel, sizeof pixel);
        }
    }
}

void GreyPixels(QImage& image) {
    for (int y = 0; y < image.height(); ++y) {
        // Each pixel is converted to QRgb and written back in the image's own format.
        for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, GreyOf(image.pixel(x, y)));
    }
}

}  // namespace

QImage MakeGreyImage(const QImage& image) {
    // Works on a copy, so the caller's image is left unchanged.
    QImage grey = image.copy();
    switch (grey.format()) {
        case QImage::Format_Mono:
        case QImage::Format_MonoLSB:
        case QImage::Format_Indexed8: GreyColourTable(grey); break;
        case QImage::Format_RGB555: Grey555(grey); break;
        case QImage::Format_RGB16:
        case QImage::Format_RGB888:
        case QImage::Format_BGR888:
        case QImage::Format_RGB32:
        case QImage::Format_ARGB32:
        case QImage::Format_ARGB32_Premultiplied:
        case QImage::Format_RGBX8888:
        case QImage::Format_RGBA8888:
        case QImage::Format_RGBA8888_Premultiplied: GreyPixels(grey); break;
        default: break;  // other depths keep their colours
    }
    return grey;
}

QIcon MakeGreyIcon(const QIcon& icon) {
    QIcon grey;
    for (const QSize& size : icon.availableSizes()) {
        // Each size is rendered, greyed and added back.
        grey.addPixmap(QPixmap::fromImage(MakeGreyImage(icon.pixmap(size).toImage())));
    }
    return grey;
}

}  // namespace cv::hub
