// Texts of the layer and its plug-ins, from the layer's language file.
#include <QWidget>

#include "cvfob/cvfob_api.h"
#include "cvfob/layer_texts.h"

CVFOB_API const char* TranslateString(const char* key) { return cvfob::LayerText(key); }

CVFOB_API int TranslateDialog(void* dialog, int id) {
    return cvfob::TranslateLayerDialog(static_cast<QWidget*>(dialog), id) ? 1 : 0;
}
