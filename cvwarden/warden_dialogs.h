#pragma once
// The key manager's dialog windows: built from its Designer templates
// (":/cvwarden/templates/<id>.ui"), translated by its dialog text table, and
// their controls found by id.
#include <QDialog>
#include <memory>

#include "platform/dialogs/dialog_template.h"

namespace cvwarden {

// The translated dialog of template id; null when the template cannot be built.
std::unique_ptr<QDialog> LoadWardenDialog(int id, QWidget* parent);

// Sets the caption and the control texts of a dialog of the key manager.
void TranslateWardenDialog(QDialog* dialog, int id);

template <typename Control>
Control* ControlOf(QWidget* dialog, int id) {
    return dialog != nullptr ? qobject_cast<Control*>(cv::dialogs::ControlById(dialog, id)) : nullptr;
}

}  // namespace cvwarden
