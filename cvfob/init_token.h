#pragma once
// Initialising a token (giving it an object store), on request and on the
// way to another operation that found it uninitialised.
#include <cstdint>

#include "cvfob/cvfob_api.h"

namespace cvfob {

// Initialisation on the way to a listing, a write or a PIN change: it erases
// the token, so it happens only with CVFOB_OP_ASK_USER and after the user
// agreed to that. 8 without the flag, 1 when the user declined (2 when the question cannot
// be shown), else the
// status of CvfobInitToken (called with the flags less CVFOB_OP_WAIT_TOKEN
// and CVFOB_OP_SHOW_ERROR). Under the global mutex.
CvtStatus InitializeOnDemand(CvfobHandle handle, void* parent, uint32_t flags);

}  // namespace cvfob
