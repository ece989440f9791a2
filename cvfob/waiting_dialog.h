#pragma once
// The "Waiting for token" dialog (108), open while the layer waits for the
// token to be inserted.
#include <functional>
#include <memory>

class QDialog;
class QWidget;

namespace cvfob {

class WaitingDialog {
public:
    // onOk runs when the user presses OK (the layer then looks at the
    // tokens again at once).
    WaitingDialog(QWidget* parent, std::function<void()> onOk);
    ~WaitingDialog();
    WaitingDialog(const WaitingDialog&) = delete;
    WaitingDialog& operator=(const WaitingDialog&) = delete;

    bool valid() const { return dialog_ != nullptr; }

    // What the watcher read, from any thread while the dialog lives: queued
    // to the dialog, which closes with that status (0: the token is there).
    void Report(int status);

    // Shows it modally on the GUI thread: 1 when the user cancelled, else
    // the status reported; 2 when it cannot be shown.
    int Exec();

private:
    std::unique_ptr<QDialog> dialog_;
    std::function<void()> onOk_;
    int result_ = 2;
};

}  // namespace cvfob
