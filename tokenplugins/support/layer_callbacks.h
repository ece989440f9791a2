#pragma once
// A token plug-in's way back to the token access layer that loaded it. The
// plug-in does not link the layer: at each use it looks for the already
// loaded libcvfob.so, so in a process without the layer the texts are missing
// (CVT_GetInfo then answers 2) and dialogs stay untranslated.
namespace cvt {

// The layer's text for a key; null when the layer is not loaded.
const char* TranslateString(const char* key);

// Translates a dialog (a QWidget*) by its identifier; false when the layer
// is not loaded.
bool TranslateDialog(void* dialog, int id);

}  // namespace cvt
