#pragma once
// What the layer asks the user in the middle of a token operation. Each
// question is shown on the GUI thread while the calling thread gives up the
// global mutex, so an unanswered dialog stops no token operation of the
// machine; the mutex is taken back before the answer is used. Results: 0 OK,
// 1 Cancel, 2 cannot be shown or the mutex not had back (3 for a PIN that
// cannot be cached).
#include <functional>
#include <span>

#include "cvfob/device_handle.h"

namespace cvfob {

// Shows a dialog of the layer on the GUI thread with the mutex given up
// meanwhile; its result, or 2 when the mutex is not had back.
CvtStatus ShowWithoutMutex(const std::function<int()>& show);

// The PIN dialog: the cache is cleared first, and holds the typed PIN after OK.
CvtStatus AskPin(CvfobHandleData& handle, void* parent);

// The PIN initialisation dialog for the fields given (an empty span: that
// PIN is not asked).
CvtStatus AskInitPins(void* parent, std::span<char> userPin, std::span<char> soPin);

// The PIN change dialog: the old PIN into the (cleared) cache, the new one
// into its field.
CvtStatus AskChangePins(CvfobHandleData& handle, void* parent, std::span<char> newPin);

// An OK/Cancel question (question icon, caption "Token System"), translated.
CvtStatus AskConfirmation(void* parent, const char* question);

}  // namespace cvfob
