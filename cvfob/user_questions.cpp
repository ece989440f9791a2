/*
 * Puts each user question of the layer on the GUI thread with the global mutex paused, through
 * ShowWithoutMutex. The PIN questions go through AskForCachedPin, which clears the handle's PIN
 * cache, lets the dialog type into a locked record of its own, and stores that text in the cache
 * only after the dialog answered OK and the mutex is held again. The initialisation and
 * confirmation questions need no cache and call ShowWithoutMutex directly.
 */
#include "cvfob/user_questions.h"

#include <QWidget>

#include "cvfob/global_lock.h"
#include "cvfob/gui_thread.h"
#include "cvfob/layer_messages.h"
#include "cvfob/layer_texts.h"
#include "cvfob/library_state.h"
#include "cvfob/locked_record.h"
#include "cvfob/pin_cache.h"
#include "cvfob/pin_dialogs.h"
#include "cvfob/status_box.h"
#include "cvfob/token_logger.h"

namespace cvfob {

namespace {

QWidget* Owner(void* parent) { return static_cast<QWidget*>(parent); }

// Asks for a PIN that goes into the cache, which is cleared first.
CvtStatus AskForCachedPin(CvfobHandleData& handle, const std::function<int(std::span<char>)>& show) {
    // The typed PIN lives in locked memory; when that cannot be had, the question is not shown at
    // all.
    LockedRecord<PinText> typed;
    if (!typed.valid()) {
        return CVT_NO_MEMORY;
    }
    // Clearing comes before the dialog, so a Cancel or a failure leaves the cache empty rather
    // than holding an older PIN.
    if (const CvtStatus cleared = StorePin(handle, nullptr); cleared != CVT_OK) {
        return cleared;
    }
    // The handle is left alone while the mutex is given up: the dialog
    // types into a buffer of its own.
    const CvtStatus answer = ShowWithoutMutex([&] { return show(typed.get().text); });
    if (answer != CVT_OK) {
        return answer;
    }
    return StorePin(handle, typed.get().text);
}

}  // namespace

CvtStatus ShowWithoutMutex(const std::function<int()>& show) {
    // MutexPause gives the mutex up for as long as it lives; a failed Resume turns any answer, OK
    // included, into an error, so no answer is used without the mutex.
    MutexPause pause(Library().mutex.get());
    const int answer = RunOnGuiThread(show);
    if (!pause.Resume()) {
        CVFOB_LOG("The mutex could not be had back after the dialog\n");
        return CVT_ERROR;
    }
    return answer;
}

CvtStatus AskPin(CvfobHandleData& handle, void* parent) {
    return AskForCachedPin(handle, [parent](std::span<char> pin) { return ShowPinRequest(Owner(parent), pin); });
}

CvtStatus AskInitPins(void* parent, std::span<char> userPin, std::span<char> soPin) {
    return ShowWithoutMutex([&] { return ShowInitPins(Owner(parent), userPin, soPin); });
}

CvtStatus AskChangePins(CvfobHandleData& handle, void* parent, std::span<char> newPin) {
    // Only the old PIN goes through the cache; the new one is typed straight into the caller's
    // span, which the lambda holds as a view.
    return AskForCachedPin(
        handle, [parent, newPin](std::span<char> oldPin) { return ShowChangePins(Owner(parent), oldPin, newPin); });
}

CvtStatus AskConfirmation(void* parent, const char* question) {
    return ShowWithoutMutex([&] {
        return ExecBox(Owner(parent), QMessageBox::Question, QString::fromUtf8(LayerText(kTokenSystemCaption)),
                       QString::fromUtf8(LayerText(question)), QMessageBox::Ok | QMessageBox::Cancel);
    });
}

}  // namespace cvfob
