#pragma once
// The wait for a missing token: the "Waiting for token" dialog, closed by a
// watcher thread once the token is there.
#include "cvfob/device_handle.h"

namespace cvfob {

// Waits for the handle's selected token (any token when none is selected).
// The global mutex is given up while the dialog is open. 0 when the token is
// there, 1 when the user cancelled, another status on failure (2 when the
// server cannot be reached or the dialog cannot be shown).
CvtStatus WaitForTokenInsertion(CvfobHandleData& handle, void* parent);

}  // namespace cvfob
