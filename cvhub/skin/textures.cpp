/*
 * Paints and sizes new-interface dialog windows from a header resource and a texture resource, and
 * gives static controls a white background. The five textures share one process-wide cache under a
 * mutex, and any request loads every slot still empty. A failed texture stays null and is tried
 * again on the next call. Headers are loaded anew on every call. DressDialog runs the margin, the
 * brush and the fit in that order.
 */
#include "cvhub/skin/textures.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPushButton>
#include <QWidget>

#include <algorithm>
#include <array>
#include <mutex>

#include "cvhub/skin/picture.h"
#include "volume/helpers/program_context.h"

namespace cv::hub {
namespace {

// Position i in this array is both the cache slot and texture number i + 1 in the log lines.
constexpr std::array<int, 5> kTextureIds = {331, 332, 333, 364, 372};

struct TextureCache {
    std::mutex mutex;
    std::array<QImage, kTextureIds.size()> textures;
};

TextureCache& Cache() {
    static TextureCache cache;
    return cache;
}

// The texture of the id, loading those still missing; null for an id that is none of the five.
QImage Texture(int textureId) {
    TextureCache& cache = Cache();
    std::lock_guard lock(cache.mutex);
    QImage chosen;
    // Every call walks all five slots, so a request for any id, even one outside the list, loads
    // whichever textures are still missing.
    for (size_t i = 0; i < kTextureIds.size(); ++i) {
        if (cache.textures[i].isNull()) {
            CLogger& log = volume::ProgramLogger();
            CV_LOG(log, "Loading Texture #%zu\n", i + 1);
            CPicture picture;
            if (picture.LoadFromResource(kTextureIds[i])) {
                cache.textures[i] = picture.GetBitmapCopy();
            } else {
                CV_LOG(log, "Failed to load texture!\n");
            }
        }
        if (kTextureIds[i] == textureId) chosen = cache.textures[i];
    }
    return chosen;
}

QImage Header(int headerId) {
    // kNoPicture skips both the loading and the log line.
    if (headerId == kNoPicture) return {};
    CLogger& log = volume::ProgramLogger();
    CV_LOG(log, "Loading Header: Resource #%d\n", headerId);
    CPicture picture;
    if (!picture.LoadFromResource(headerId)) {
        CV_LOG(log, "Failed to load header!\n");
        return {};
    }
    return picture.GetBitmapCopy();
}

}  // namespace

void Textures_FitWindow(QWidget* window, int headerId, int textureId) {
    const QImage texture = Texture(textureId);
    const QImage header = Header(headerId);
    // For example, a 600 by 80 header over a 500 by 300 texture gives 600 by 380; a picture that
    // fails to load adds 0 by 0.
    const QSize pictures(std::max(header.width(), texture.width()), header.height() + texture.height());
    // Nothing loaded leaves the window as it is: it never shrinks to nothing.
    if (pictures.isEmpty()) return;
    // expandedTo takes the larger value of each dimension, so a layout that needs more room wins
    // over the pictures.
    const QSize wanted = pictures.expandedTo(window->minimumSizeHint());
    if (window->size() != wanted) window->resize(wanted);
}

void Textures_PaintBackground(QWidget* window, QPainter& painter, int headerId, int textureId) {
    const QImage texture = Texture(textureId);
    const QImage header = Header(headerId);
    const int width = window->width();
    // The button face colour covers whatever the pictures leave bare.
    painter.fillRect(window->rect(), window->palette().color(QPalette::Button));
    if (!header.isNull()) {
        painter.drawImage(QPoint(0, 0), header);
        // A window wider than its header (larger fonts) gets the header's last column to its edge.
        if (header.width() < width) {
            // The source is the header's last column, one pixel wide, stretched over the remaining
            // width.
            painter.drawImage(QRect(header.width(), 0, width - header.width(), header.height()), header,
                              QRect(header.width() - 1, 0, 1, header.height()));
        }
    }
    if (!texture.isNull()) {
        // The texture repeats where the window is larger than it.
        const QRect below(0, header.height(), width, std::max(window->height() - header.height(), texture.height()));
        painter.setBrushOrigin(below.topLeft());
        painter.fillRect(below, QBrush(texture));
    }
}

const QBrush& Textures_GetDialogBrush() {
    static const QBrush white(Qt::white);
    return white;
}

void ApplyDialogBrush(QWidget* dialog) {
    const auto whiten = [](QWidget* control) {
        QPalette palette = control->palette();
        palette.setBrush(QPalette::Window, Textures_GetDialogBrush());
        control->setPalette(palette);
        control->setAutoFillBackground(true);
    };
    for (QLabel* label : dialog->findChildren<QLabel*>()) whiten(label);
    for (QGroupBox* group : dialog->findChildren<QGroupBox*>()) whiten(group);
    // Only checkable buttons that are not push buttons get the white background, such as check
    // boxes and radio buttons.
    for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
        if (button->isCheckable() && qobject_cast<QPushButton*>(button) == nullptr) whiten(button);
    }
}

void ReserveHeaderSpace(QWidget* dialog, int headerId) {
    QLayout* layout = dialog->layout();
    if (layout == nullptr) return;
    CPicture header;
    if (!header.LoadFromResource(headerId)) return;
    QMargins margins = layout->contentsMargins();
    margins.setTop(margins.top() + header.height());
    layout->setContentsMargins(margins);
}

void DressDialog(QWidget* dialog, QWidget* window, int headerId, int textureId) {
    // The margin is reserved before the fit, so the fit can see the larger minimum size hint when
    // the dialog is the window or lies inside it.
    ReserveHeaderSpace(dialog, headerId);
    ApplyDialogBrush(dialog);
    Textures_FitWindow(window, headerId, textureId);
}

}  // namespace cv::hub
