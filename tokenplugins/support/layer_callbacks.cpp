#include "tokenplugins/support/layer_callbacks.h"

#include <dlfcn.h>

namespace cvt {

namespace {

constexpr const char* kLayerLibrary = "libcvfob.so";

// An export of the layer when the process has it loaded, else null. Only the
// reference taken here to find it is dropped again, so the export stays
// valid for as long as whoever loaded the layer keeps it.
void* LayerExport(const char* name) {
    void* layer = ::dlopen(kLayerLibrary, RTLD_NOLOAD | RTLD_LAZY);
    if (layer == nullptr) {
        return nullptr;
    }
    void* symbol = ::dlsym(layer, name);
    ::dlclose(layer);
    return symbol;
}

}  // namespace

const char* TranslateString(const char* key) {
    auto translate = reinterpret_cast<const char* (*)(const char*)>(LayerExport("TranslateString"));
    return translate != nullptr ? translate(key) : nullptr;
}

bool TranslateDialog(void* dialog, int id) {
    auto translate = reinterpret_cast<int (*)(void*, int)>(LayerExport("TranslateDialog"));
    if (translate == nullptr) {
        return false;
    }
    translate(dialog, id);
    return true;
}

}  // namespace cvt
