/*
 * Waits for a token while the global mutex is given up. A WaitingDialog runs while an
 * InsertionWatcher thread asks the server for the token list on each change event and reports to
 * the dialog. The dialog's callback pulses the same event, which wakes the watcher for a new read.
 */
#include "cvfob/insertion_wait.h"

#include <QWidget>

#include "cvfob/insertion_watcher.h"
#include "cvfob/token_change.h"
#include "cvfob/token_logger.h"
#include "cvfob/user_questions.h"
#include "cvfob/waiting_dialog.h"

namespace cvfob {

CvtStatus WaitForTokenInsertion(CvfobHandleData& handle, void* parent) {
    std::shared_ptr<cv::sync::NamedEvent> changes = OpenTokenChangeEvent(handle.plugin);
    if (!changes) {
        return CVT_ERROR;
    }
    // Copied while the mutex is held: the watcher does not touch the handle.
    const std::string serverName = handle.serverName, plugin = handle.plugin, token = handle.currentToken;
    return ShowWithoutMutex([&] {
        WaitingDialog dialog(static_cast<QWidget*>(parent), [&changes] { changes->Pulse(); });
        if (!dialog.valid()) {
            return int{CVT_ERROR};
        }
        // The watcher is declared after the dialog, so it is destroyed first and its thread is
        // joined before the dialog it reports to goes away.
        const auto watcher = InsertionWatcher::Start(serverName, plugin, token, changes,
                                                     [&dialog](int status) { dialog.Report(status); });
        if (!watcher) {
            CVFOB_LOG("Failed to start the insertion watcher\n");
            return int{CVT_ERROR};
        }
        return dialog.Exec();
    });
}

}  // namespace cvfob
