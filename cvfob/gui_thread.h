#pragma once
// The layer's dialogs and questions run on the Qt GUI thread only, whichever
// thread called the export that needs them.
#include <functional>

namespace cvfob {

// Results of the layer's dialogs.
inline constexpr int kDialogOk = 0;
inline constexpr int kDialogCancel = 1;
inline constexpr int kDialogUnavailable = 2;  // no QApplication, no template

// Runs show on the GUI thread and returns its result: directly on that
// thread, through a blocking queued call from any other (the GUI thread must
// then be serving its events, as it does in its loop and while it waits for
// the token mutex). 2 when the process has no QApplication.
int RunOnGuiThread(const std::function<int()>& show);

}  // namespace cvfob
