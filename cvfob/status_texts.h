#pragma once
// The message shown for a failed token operation. The texts are English keys
// of the token language file, translated before they are shown.
#include "cvfob/cvt_types.h"

namespace cvfob {

// The text of a status; any status without one of its own (2, 16, negative)
// gets the generic "Token system error.".
const char* StatusText(CvtStatus status);

}  // namespace cvfob
