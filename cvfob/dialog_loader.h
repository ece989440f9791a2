#pragma once
// The layer's own dialog templates (cvfob/templates), kept apart from the
// templates of the programs that load the layer.
#include <QDialog>
#include <memory>

#include "platform/dialogs/dialog_template.h"

namespace cvfob {

// Builds the dialog of a template id, translated; null when the layer has no
// such template.
std::unique_ptr<QDialog> LoadLayerDialog(int id, QWidget* parent);

// The control of the id in the dialog, of the type asked; null when it has
// none.
template <typename Control>
Control* LayerControl(QDialog& dialog, int id) {
    return qobject_cast<Control*>(cv::dialogs::ControlById(&dialog, id));
}

}  // namespace cvfob
