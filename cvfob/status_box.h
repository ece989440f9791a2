#pragma once
// The layer's error message box: error icon, an OK button, owned by the
// caller's window.
#include <string>

namespace cvfob {

// Shows the box on the GUI thread: modally when called there, else queued to
// it without waiting. parent is a QWidget* or null. False when the process
// has no QApplication (the logon path), where nothing can be shown.
bool ShowErrorBox(void* parent, const std::string& caption, const std::string& text);

}  // namespace cvfob
