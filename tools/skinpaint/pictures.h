#pragma once
// Every picture the management program ships, drawn here: the header
// pictures, textures and control panel buttons of the new interface
// (resources of type "JPG" by number), the program icon and the control
// panel's tree icons, the bitmap files of the wizards and the about box, and
// the enrolment tool's page backgrounds and button faces.
#include <QImage>
#include <QString>

#include <vector>

namespace skinpaint {

struct Picture {
    QString path;  // relative to its output folder
    QImage image;
    QString format;  // "JPG", "PNG" or "BMP"
};

// Pictures of the resource bundles: "JPG/<id>.jpg" and "icons/<id>.png".
std::vector<Picture> BundlePictures();
// The bitmap files of the "Language" folder ("HdrBackup.bmp" ...,
// "Logon133.bmp" to "Logon136.bmp").
std::vector<Picture> BitmapFiles();

}  // namespace skinpaint
