#pragma once
// The new interface's dialog backgrounds: a header picture over a texture,
// and white backgrounds for static texts. The five textures (331, 332, 333,
// 364, 372) are loaded once and kept for the process; a header is loaded for
// each painting. A picture that cannot be loaded is logged and left out.
#include <QBrush>

class QPainter;
class QWidget;

namespace cv::hub {

inline constexpr int kNoPicture = 0;

// Loads the textures not loaded yet ("Loading Texture #1" ... "#5", or
// "Failed to load texture!"; a failed one is tried again next time) and the
// header when headerId is not kNoPicture ("Loading Header: Resource #%d",
// "Failed to load header!"), fills the window with the button face colour
// and draws the header at the top left and the texture right below it. A
// texture id that is not one of the five draws no texture.
void Textures_PaintBackground(QWidget* window, QPainter& painter, int headerId, int textureId);
// Sizes the window for its background, when it is set up: as wide as the
// wider of header and texture and as high as both, never smaller than its
// contents need; unchanged when neither picture can be loaded.
void Textures_FitWindow(QWidget* window, int headerId, int textureId);

// The white brush for static texts over a texture.
const QBrush& Textures_GetDialogBrush();
// Gives every static text, check box, radio button and group box of the
// dialog the white background.
void ApplyDialogBrush(QWidget* dialog);
// Keeps the dialog's contents below its header picture: the top margin of
// its layout grows by the header's height.
void ReserveHeaderSpace(QWidget* dialog, int headerId);
// A dialog in the new interface's dress: room for its header, the white
// brush, and its window fitted to header and texture.
void DressDialog(QWidget* dialog, QWidget* window, int headerId, int textureId);

}  // namespace cv::hub
