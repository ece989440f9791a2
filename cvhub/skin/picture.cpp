/*
 * Loads a CPicture from the Qt resource ":/type/id" or from raw bytes. Both clear the previous
 * picture first, so a failed load leaves it empty.
 */
#include "cvhub/skin/picture.h"

#include <QFile>

namespace cv::hub {

bool CPicture::LoadFromResource(int resourceId, const char* resourceType) {
    picture_ = QImage();
    QFile resource(QStringLiteral(":/%1/%2").arg(QLatin1String(resourceType)).arg(resourceId));
    if (!resource.open(QIODevice::ReadOnly)) return false;
    const QByteArray bytes = resource.readAll();
    return LoadFromMemory(bytes.constData(), static_cast<size_t>(bytes.size()));
}

bool CPicture::LoadFromMemory(const void* bytes, size_t length) {
    picture_ = QImage();
    // Lengths above INT32_MAX are rejected, because loadFromData takes an int.
    if (bytes == nullptr || length == 0 || length > static_cast<size_t>(INT32_MAX)) return false;
    return picture_.loadFromData(static_cast<const uchar*>(bytes), static_cast<int>(length));
}

}  // namespace cv::hub
