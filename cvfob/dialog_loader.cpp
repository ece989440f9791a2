/*
 * Loads the layer's dialogs from Qt resources by template id. For example, id 12 reads
 * ":/cvfob/templates/12.ui", and the dialog is then translated.
 */
#include "cvfob/dialog_loader.h"

#include "cvfob/layer_texts.h"

namespace cvfob {

namespace {

constexpr const char* kTemplatePath = ":/cvfob/templates/%1.ui";

}  // namespace

std::unique_ptr<QDialog> LoadLayerDialog(int id, QWidget* parent) {
    QWidget* widget = cv::dialogs::LoadDialogTemplateFile(QString::fromLatin1(kTemplatePath).arg(id), id, parent);
    auto* dialog = qobject_cast<QDialog*>(widget);
    // A template that builds a widget which is not a QDialog is deleted and reported as null.
    if (dialog == nullptr) {
        delete widget;
        return nullptr;
    }
    TranslateLayerDialog(dialog, id);
    return std::unique_ptr<QDialog>(dialog);
}

}  // namespace cvfob
