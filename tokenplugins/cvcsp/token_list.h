#pragma once
// The tokens present: our reader model with a card of a 17-byte ATR in it.
#include "cvfob/cvt_types.h"

namespace cvt::cvcsp {

CvtStatus GetTokens(void* buffer, int size, int* count, int* total);

}  // namespace cvt::cvcsp
