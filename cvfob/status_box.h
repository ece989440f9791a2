#pragma once
// The layer's message boxes, owned by the caller's window (a QWidget* or
// null). Their OK and Cancel buttons carry the objectNames "1" and "2", as
// the buttons of the layer's dialogs do.
#include <QMessageBox>
#include <string>

class QWidget;

namespace cvfob {

// The error box of a failed operation (error icon, OK): modal when called on
// the GUI thread, else queued to it without waiting. False when the process
// has no QApplication (the logon path), where nothing can be shown.
bool ShowErrorBox(void* parent, const std::string& caption, const std::string& text);

// A modal box on the GUI thread, which the caller must be on. 0 when it was
// answered with OK (or Yes), 1 otherwise.
int ExecBox(QWidget* parent, QMessageBox::Icon icon, const QString& caption, const QString& text,
            QMessageBox::StandardButtons buttons);

}  // namespace cvfob
