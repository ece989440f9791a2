/*
 * Fills the plug-in's device record: the key's text, translated by the layer, goes through
 * NameSlots into displayName, and a missing layer returns 2 before the record is touched.
 */
#include "tokenplugins/support/entry_checks.h"

#include "tokenplugins/support/layer_callbacks.h"
#include "tokenplugins/support/name_slots.h"

namespace cvt {

CvtStatus FillDeviceInfo(CvtDeviceInfo* info, const char* displayNameKey, uint32_t capabilities) {
    if (info == nullptr) return CVT_BAD_PARAMETER;
    const char* name = TranslateString(displayNameKey);
    if (name == nullptr) return CVT_ERROR;
    NameSlots(info->displayName, sizeof info->displayName).Put(name);
    info->capabilities = capabilities;
    return CVT_OK;
}

}  // namespace cvt
