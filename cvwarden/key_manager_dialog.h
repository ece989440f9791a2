#pragma once
// Dialog 103, the key manager: the token (1040) and its information (1071),
// the object list 1041, new key 1030, PIN 1031, delete 1032, export 1033,
// import 1034 (dialog 104) and Close, showing what KeyManager decides.
#include <QDialog>
#include <functional>
#include <memory>

#include "cvwarden/key_manager.h"

namespace cvwarden {

class KeyManagerDialog {
public:
    // newKey runs the new-key dialog (button 1030) with this dialog's window,
    // its manager's open device and plug-in record; true when a key was made.
    using NewKeyAction = std::function<bool(QWidget* parent, KeyManager& manager)>;

    KeyManagerDialog(KeyTokenPort& port, int mode, NewKeyAction newKey);
    ~KeyManagerDialog();
    KeyManagerDialog(const KeyManagerDialog&) = delete;
    KeyManagerDialog& operator=(const KeyManagerDialog&) = delete;

    // Builds the window, translated, makes it the owner of the port's boxes
    // and refreshes it; false when the template cannot be built.
    bool Create(QWidget* parent);
    QDialog* window() const { return dialog_.get(); }
    // Runs it modally until Close; the device is closed afterwards.
    void Exec();

    KeyManager& manager() { return manager_; }
    // Refreshes and shows the result.
    void Refresh();

private:
    void Show();
    void UpdateSelectionButtons();
    int Selected() const;
    void Import();
    void Export();

    KeyTokenPort& port_;
    KeyManager manager_;
    NewKeyAction newKey_;
    std::unique_ptr<QDialog> dialog_;
};

}  // namespace cvwarden
