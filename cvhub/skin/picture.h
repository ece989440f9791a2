#pragma once
// A picture of the program's resource bundles (Language/Language4.rcc or
// Language/Language.rcc), named by type and number (":/JPG/331"), or one
// given as bytes. An empty picture draws nothing.
#include <QImage>

#include <cstddef>

namespace cv::hub {

class CPicture {
public:
    virtual ~CPicture() = default;

    // Drops the previous picture and loads resource id of the type; false
    // when the resource is missing or its bytes are no picture.
    bool LoadFromResource(int resourceId, const char* resourceType = "JPG");
    // The same from bytes in memory.
    bool LoadFromMemory(const void* bytes, size_t length);
    // A copy of the picture that the caller owns; null when there is none.
    QImage GetBitmapCopy() const { return picture_.copy(); }

    int height() const { return picture_.height(); }
    int width() const { return picture_.width(); }

private:
    QImage picture_;
};

}  // namespace cv::hub
