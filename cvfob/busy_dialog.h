#pragma once
// The busy dialog (2411), shown while a worker thread talks to the token.
#include <functional>

class QWidget;

namespace cvfob {

// Advances bar 1128 a step every 100 ms and closes by itself with 0 once
// finished() reports that the worker has ended; Cancel closes it with 1; 2
// when it cannot be shown. On the GUI thread only.
int ShowBusyDialog(QWidget* parent, const std::function<bool()>& finished);

}  // namespace cvfob
