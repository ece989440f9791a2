// skinpaint: draws the management program's pictures at build time.
//
//   skinpaint <bundle folder> <bitmap folder>
//
// The bundle folder receives the pictures of the two resource bundles and
// their collection files: Language4.qrc (new interface: headers, textures
// and icons) and Language.qrc (old interface: icons). The bitmap folder
// receives the wizards' and the about box's .bmp files. Every file is
// written whole or not at all.
#include <QCoreApplication>
#include <QDir>
#include <QSaveFile>
#include <QTextStream>

#include <cstdio>

#include "tools/skinpaint/pictures.h"

namespace {

bool Save(const QDir& folder, const skinpaint::Picture& picture) {
    const QString path = folder.filePath(picture.path);
    if (!QDir().mkpath(QFileInfo(path).path())) return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    const int quality = picture.format == QLatin1String("JPG") ? 92 : -1;
    return picture.image.save(&file, picture.format.toLatin1().constData(), quality) && file.commit();
}

bool WriteCollection(const QDir& folder, const QString& name, const std::vector<skinpaint::Picture>& pictures,
                     bool iconsOnly) {
    QSaveFile file(folder.filePath(name));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) return false;
    QTextStream out(&file);
    out << "<RCC>\n  <qresource prefix=\"/\">\n";
    for (const skinpaint::Picture& picture : pictures) {
        const bool icon = picture.path.startsWith(QLatin1String("icons/"));
        if (iconsOnly && !icon) continue;
        // Resources are named by type and number ("JPG/331"), as the program asks for them.
        const QString alias = icon ? picture.path : picture.path.left(picture.path.lastIndexOf(QLatin1Char('.')));
        out << "    <file alias=\"" << alias << "\">" << picture.path << "</file>\n";
    }
    out << "  </qresource>\n</RCC>\n";
    out.flush();
    return file.commit();
}

int Fail(const QString& message) {
    std::fprintf(stderr, "skinpaint: %s\n", qPrintable(message));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (argc != 3) return Fail(QStringLiteral("usage: skinpaint <bundle folder> <bitmap folder>"));
    const QDir bundles(QString::fromLocal8Bit(argv[1]));
    const QDir bitmaps(QString::fromLocal8Bit(argv[2]));
    const std::vector<skinpaint::Picture> pictures = skinpaint::BundlePictures();
    for (const skinpaint::Picture& picture : pictures) {
        if (!Save(bundles, picture)) return Fail(QStringLiteral("cannot write ") + picture.path);
    }
    for (const skinpaint::Picture& picture : skinpaint::BitmapFiles()) {
        if (!Save(bitmaps, picture)) return Fail(QStringLiteral("cannot write ") + picture.path);
    }
    if (!WriteCollection(bundles, QStringLiteral("Language4.qrc"), pictures, false) ||
        !WriteCollection(bundles, QStringLiteral("Language.qrc"), pictures, true)) {
        return Fail(QStringLiteral("cannot write the collection files"));
    }
    return 0;
}
