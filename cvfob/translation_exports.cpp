// Texts of the layer and its plug-ins. The layer's language file is not read
// yet: every text shows as its English key.
#include "cvfob/cvfob_api.h"

CVFOB_API const char* TranslateString(const char* key) { return key != nullptr ? key : ""; }

CVFOB_API int TranslateDialog(void*, int) { return 0; }
