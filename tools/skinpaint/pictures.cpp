/*
 * Composes the shapes from motifs.h into every picture skinpaint writes, and returns each one as a
 * Picture of relative path, image and format name. Paint is where each image is created: it clears
 * the image to transparent and lets a drawing callback paint it. Compositions such as LockedDisk
 * are Motif callables that draw into a given square, so one composition serves headers, wizard
 * pictures, buttons and 16-pixel icons alike. BundlePictures lists the resource-bundle pictures
 * and appends PanelPictures; BitmapFiles lists the standalone wizard bitmaps.
 */
#include "tools/skinpaint/pictures.h"

#include <QLinearGradient>
#include <QPainter>

#include <functional>

#include "tools/skinpaint/motifs.h"

namespace skinpaint {
namespace {

using Motif = std::function<void(QPainter&, const QRectF&)>;

QImage Paint(int width, int height, QImage::Format format, const std::function<void(QPainter&)>& draw) {
    QImage image(width, height, format);
    // The transparent fill shows only in the ARGB32 images (the program icon and tree icons),
    // whose undrawn pixels stay see-through. Every RGB32 caller paints its whole area first.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    draw(painter);
    return image;
}

// A header: the banner with its motif at the right, inside a square of the
// banner's height.
QImage Header(int width, int height, const Motif& motif) {
    return Paint(width, height, QImage::Format_RGB32, [&](QPainter& painter) {
        const QRectF area(0, 0, width, height);
        FillBanner(painter, area);
        // The motif square is 16 pixels shorter than the banner and sits 6 pixels from the top and
        // 24 from the right. Height 64 and width 600 give a 48-pixel square from x 528 to 576.
        const qreal side = height - 16;
        motif(painter, QRectF(width - side - 24, 6, side, side));
    });
}

QImage Texture(int width, int height, int seed) {
    return Paint(width, height, QImage::Format_RGB32,
                 [&](QPainter& painter) { FillTexture(painter, QRectF(0, 0, width, height), seed); });
}

// Motifs of the headers, each inside a square.
void LockedDisk(QPainter& painter, const QRectF& square) {
    // The disk fills the lower 70% of the square, short of the right tenth. The padlock covers the
    // upper 62% of the right half and is drawn second, so it sits in front.
    DrawDisk(painter, square.adjusted(0, square.height() * 0.3, -square.width() * 0.1, 0));
    DrawPadlock(painter, QRectF(square.center().x(), square.top(), square.width() * 0.5, square.height() * 0.62),
                kDeepBlue.lighter(150));
}

void DiskWithArrow(QPainter& painter, const QRectF& square, qreal angle) {
    DrawDisk(painter, square.adjusted(square.width() * 0.3, square.height() * 0.35, 0, 0));
    DrawArrow(painter, QRectF(square.left(), square.top(), square.width() * 0.55, square.height() * 0.45), angle,
              kGold);
}

void KeyAndLock(QPainter& painter, const QRectF& square) {
    DrawPadlock(painter, square.adjusted(square.width() * 0.45, 0, 0, -square.height() * 0.1), kDeepBlue.lighter(150));
    DrawKey(painter, QRectF(square.left() - square.width() * 0.15, square.center().y(), square.width() * 0.7,
                            square.height() * 0.4));
}

void TokenOut(QPainter& painter, const QRectF& square) {
    DrawToken(painter, square.adjusted(0, 0, -square.width() * 0.35, 0));
    DrawArrow(painter,
              QRectF(square.right() - square.width() * 0.4, square.center().y() - square.height() * 0.15,
                     square.width() * 0.45, square.height() * 0.3),
              0, kGold);
}

void DiskStack(QPainter& painter, const QRectF& square) {
    const qreal h = square.height() * 0.34;
    for (int i = 0; i < 3; ++i) {
        // Each disk is 34% of the square tall and starts 95% of that lower, and 6% of the width
        // further right, than the one before, so the disks overlap slightly. The third ends at
        // about 98.6% of the height.
        DrawDisk(painter, QRectF(square.left() + i * square.width() * 0.06, square.top() + i * h * 0.95,
                                 square.width() * 0.85, h));
    }
}

void Recrypt(QPainter& painter, const QRectF& square) {
    DrawDisk(painter, square.adjusted(0, square.height() * 0.4, 0, 0));
    // The left arrow turns 30 degrees counter-clockwise and the right one 30 degrees clockwise, in
    // different colours.
    DrawArrow(painter, QRectF(square.left(), square.top(), square.width() * 0.5, square.height() * 0.35), -30, kGold);
    DrawArrow(painter, QRectF(square.center().x(), square.top(), square.width() * 0.5, square.height() * 0.35), 30,
              kTeal.lighter(140));
}

// The program icon: a padlock over a disk, with an alpha channel.
QImage ProgramIcon() {
    return Paint(64, 64, QImage::Format_ARGB32, [](QPainter& painter) {
        DrawDisk(painter, QRectF(2, 28, 60, 34));
        DrawPadlock(painter, QRectF(24, 2, 32, 44), kDeepBlue);
    });
}

// A wizard's side picture: a tall banner, the motif, and one mark per page
// with the current page lit.
QImage SidePicture(int page, int pages, const Motif& motif) {
    return Paint(164, 314, QImage::Format_RGB32, [&](QPainter& painter) {
        QLinearGradient band(0, 0, 0, 314);
        band.setColorAt(0.0, kNightBlue);
        band.setColorAt(1.0, kTeal);
        painter.fillRect(QRectF(0, 0, 164, 314), band);
        motif(painter, QRectF(32, 40, 100, 100));
        painter.setRenderHint(QPainter::Antialiasing);
        const qreal step = 20;
        // Marks are 20 pixels apart and centred on x 82, half the 164-pixel width. With 5 pages
        // the first is at 82 - 4 * 20 / 2 = 42 and the last at 122.
        const qreal left = 82 - (pages - 1) * step / 2;
        for (int mark = 1; mark <= pages; ++mark) {
            painter.setPen(QPen(kMist, 1.5));
            // Only the mark whose number equals page is gold, and page counts from 1.
            painter.setBrush(mark == page ? kGold : QColor(255, 255, 255, 40));
            painter.drawEllipse(QPointF(left + (mark - 1) * step, 250), 6, 6);
        }
    });
}

// A small picture for a wizard's header area.
QImage SmallPicture(const Motif& motif) {
    return Paint(49, 49, QImage::Format_RGB32, [&](QPainter& painter) {
        painter.fillRect(QRectF(0, 0, 49, 49), Qt::white);
        // The 41-pixel motif square leaves a 4-pixel white border in the 49-pixel picture.
        motif(painter, QRectF(4, 4, 41, 41));
    });
}

void SheetToDisk(QPainter& painter, const QRectF& square, bool backup) {
    const QRectF disk(square.left(), square.top() + square.height() * 0.45, square.width() * 0.6,
                      square.height() * 0.4);
    const QRectF sheet(square.right() - square.width() * 0.35, square.top(), square.width() * 0.35,
                       square.height() * 0.5);
    DrawDisk(painter, disk);
    DrawSheet(painter, sheet);
    // For a backup, -35 turns the arrow up and to the right, towards the sheet. For a restore, 145
    // is that angle plus 180, so the arrow points back down to the disk.
    DrawArrow(painter,
              QRectF(square.left() + square.width() * 0.2, square.top(), square.width() * 0.4, square.height() * 0.35),
              backup ? -35 : 145, kTeal);
}

// The picture of a control panel button: its motif on a rounded plate lit
// by the button's state; the button draws its text right of it.
enum class Plate { kHovered, kPressed, kNormal, kDisabled };
QImage PanelButton(const Motif& motif, Plate plate) {
    return Paint(64, 48, QImage::Format_RGB32, [&](QPainter& painter) {
        painter.fillRect(QRectF(0, 0, 64, 48), QColor(0xf0, 0xf0, 0xf0));
        painter.setRenderHint(QPainter::Antialiasing);
        // kNormal and kDisabled share the pale face; the disabled state differs only in the faded
        // motif below.
        const QColor face = plate == Plate::kHovered   ? kMist
                            : plate == Plate::kPressed ? kSteel
                                                       : QColor(0xf7, 0xf9, 0xfb);
        painter.setPen(QPen(plate == Plate::kHovered ? kTeal : kSteel, 1.5));
        painter.setBrush(face);
        painter.drawRoundedRect(QRectF(4, 2, 56, 44), 8, 8);
        // Opacity is lowered after the plate is drawn, so only the motif fades.
        if (plate == Plate::kDisabled) painter.setOpacity(0.35);
        // A pressed button's motif moves one pixel right, so the picture appears to shift when
        // clicked.
        motif(painter, QRectF(plate == Plate::kPressed ? 14 : 13, 5, 38, 38));
    });
}

// A 16 x 16 icon of the control panel's tree.
QImage TreeIcon(const Motif& motif) {
    return Paint(16, 16, QImage::Format_ARGB32, [&](QPainter& painter) {
        painter.setRenderHint(QPainter::Antialiasing);
        // ARGB32 and a one-pixel margin leave the background transparent around the 14-pixel
        // motif.
        motif(painter, QRectF(1, 1, 14, 14));
    });
}

void Dot(QPainter& painter, const QRectF& square, const QColor& colour) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(square.adjusted(2, 2, -2, -2));
}

std::vector<Picture> PanelPictures() {
    const auto mount = [](QPainter& painter, const QRectF& square) { DiskWithArrow(painter, square, 35); };
    // 215 is 35 plus 180, so the dismount arrow points the opposite way to the mount arrow.
    const auto dismount = [](QPainter& painter, const QRectF& square) { DiskWithArrow(painter, square, 215); };
    // id of the normal picture: hovered, pressed, normal and disabled ids.
    const struct {
        int ids[4];
        Motif motif;
    } buttons[] = {
        {{308, 309, 307, 310}, LockedDisk}, {{312, 313, 311, 314}, mount},      {{316, 317, 315, 318}, dismount},
        {{320, 321, 319, 322}, DiskStack},  {{325, 326, 324, 327}, KeyAndLock}, {{329, 323, 328, 306}, Recrypt},
    };
    std::vector<Picture> pictures;
    // plates follows the same order as each ids entry, so state i pairs ids[i] with plates[i]. The
    // first button yields JPG/308.jpg hovered, 309 pressed, 307 normal and 310 disabled, and the
    // six buttons give 24 pictures.
    const Plate plates[] = {Plate::kHovered, Plate::kPressed, Plate::kNormal, Plate::kDisabled};
    for (const auto& button : buttons) {
        for (int state = 0; state < 4; ++state) {
            pictures.push_back({QStringLiteral("JPG/%1.jpg").arg(button.ids[state]),
                                PanelButton(button.motif, plates[state]), QStringLiteral("JPG")});
        }
    }
    const auto dot = [](QColor colour) {
        // The inner lambda captures the colour by value, so each icon keeps its own colour after
        // dot returns.
        return [colour](QPainter& painter, const QRectF& square) { Dot(painter, square, colour); };
    };
    const struct {
        int id;
        Motif motif;
    } icons[] = {
        {353, dot(kDeepBlue)},                                                  // allocated space
        {354, [](QPainter& p, const QRectF& r) { DrawPadlock(p, r, kGold); }},  // data algorithm
        {355, [](QPainter& p, const QRectF& r) { DrawKey(p, r); }},             // key algorithm
        {356, dot(kSteel)},
        {357, dot(kMist)},
        {358, [](QPainter& p, const QRectF& r) { DrawSheet(p, r); }},  // image file
        {359, [](QPainter& p, const QRectF& r) { DrawDisk(p, r); }},   // file system
        {361, dot(kTeal)},                                             // hash
        {362, dot(QColor(0x4c, 0xaf, 0x50))},                          // free space
        {363, dot(kNightBlue)},                                        // total space
    };
    for (const auto& icon : icons) {
        // skinpaint's collection writer checks the icons/ prefix to put a picture into both
        // bundles and to keep its full path as the resource alias.
        pictures.push_back({QStringLiteral("icons/%1.png").arg(icon.id), TreeIcon(icon.motif), QStringLiteral("PNG")});
    }
    return pictures;
}

}  // namespace

std::vector<Picture> BundlePictures() {
    const auto header = [](int id, int width, const Motif& motif) {
        // Every header is 64 pixels high and saved as JPG under its id.
        return Picture{QStringLiteral("JPG/%1.jpg").arg(id), Header(width, 64, motif), QStringLiteral("JPG")};
    };
    const auto texture = [](int id, int width, int height) {
        // Each texture is seeded with its own id, so the five textures differ from one another but
        // repeat exactly across builds.
        return Picture{QStringLiteral("JPG/%1.jpg").arg(id), Texture(width, height, id), QStringLiteral("JPG")};
    };
    const auto mount = [](QPainter& painter, const QRectF& square) { DiskWithArrow(painter, square, 35); };
    std::vector<Picture> pictures = {
        header(330, 600, LockedDisk),  // the control panel's width
        header(334, 420, LockedDisk),
        header(336, 460, mount),
        header(340, 460, KeyAndLock),
        header(344, 380, TokenOut),
        header(345, 460, Recrypt),
        header(346, 460, LockedDisk),
        // The options pages: dismounting, decoy disks, general.
        header(347, 460, [](QPainter& painter, const QRectF& square) { DiskWithArrow(painter, square, 215); }),
        header(348, 460, DiskStack),
        header(349, 460, KeyAndLock),
        header(351, 460, DiskStack),
        texture(331, 460, 380),
        texture(332, 460, 300),
        texture(333, 680, 160),
        texture(364, 500, 330),
        texture(372, 380, 110),
        // The creation wizard's header pictures: first-time and casual.
        Picture{QStringLiteral("BITMAP/8001.png"), SmallPicture(KeyAndLock), QStringLiteral("PNG")},
        Picture{QStringLiteral("BITMAP/8004.png"), SmallPicture(LockedDisk), QStringLiteral("PNG")},
        Picture{QStringLiteral("icons/128.png"), ProgramIcon(), QStringLiteral("PNG")},
    };
    for (Picture& picture : PanelPictures()) pictures.push_back(std::move(picture));
    return pictures;
}

// Three header bitmaps come first, then one side picture per wizard page: 5 WizardCreate and 6
// WizardFirst pages, 14 files in all. Each side picture lights the mark of its own page.
std::vector<Picture> BitmapFiles() {
    std::vector<Picture> files = {
        {QStringLiteral("HdrBackup.bmp"), SmallPicture([](QPainter& p, const QRectF& r) { SheetToDisk(p, r, true); }),
         QStringLiteral("BMP")},
        {QStringLiteral("HdrRestore.bmp"), SmallPicture([](QPainter& p, const QRectF& r) { SheetToDisk(p, r, false); }),
         QStringLiteral("BMP")},
        {QStringLiteral("WizardIcon.bmp"), SmallPicture(LockedDisk), QStringLiteral("BMP")},
    };
    for (int page = 1; page <= 5; ++page) {
        files.push_back(
            {QStringLiteral("WizardCreate%1.bmp").arg(page), SidePicture(page, 5, LockedDisk), QStringLiteral("BMP")});
    }
    for (int page = 1; page <= 6; ++page) {
        files.push_back(
            {QStringLiteral("WizardFirst%1.bmp").arg(page), SidePicture(page, 6, KeyAndLock), QStringLiteral("BMP")});
    }
    return files;
}

}  // namespace skinpaint
