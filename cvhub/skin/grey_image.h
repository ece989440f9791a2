#pragma once
// Grey copies of button pictures (what a disabled picture button shows when
// it has no picture of its own for that state). Every colour becomes its
// grey value (30 x red + 59 x green + 11 x blue) / 100, computed at the
// picture's own depth: in the colour table of 1- and 8-bit pictures, on the
// 5-bit colours of 16-bit pictures, per pixel at 24 and 32 bits (transparency
// kept). A picture of any other kind is returned as it is.
#include <QIcon>
#include <QImage>

namespace cv::hub {

// The grey value of a colour, with integer division.
constexpr int GreyValue(int red, int green, int blue) { return (30 * red + 59 * green + 11 * blue) / 100; }

QImage MakeGreyImage(const QImage& image);
// Every size of the icon made grey; its transparency (mask) kept.
QIcon MakeGreyIcon(const QIcon& icon);

}  // namespace cv::hub
