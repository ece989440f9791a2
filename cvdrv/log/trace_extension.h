#pragma once
// Writes one device extension to the driver log, field by field.
#include "cvdrv/extension.h"

namespace cvdrv {

void vddTraceExtension(const CVDRV_EXTENSION* extension, const char* label);

}  // namespace cvdrv
