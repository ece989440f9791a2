#pragma once
// Dialog 105, a new key: the token target 1050 with the name 1043 and PIN
// protection 1051, or the file target 1052 with the path 1042 and browse
// 1035; the image key 1053 or the partition key 1037 with its algorithms
// 1055 (dialog 106); help 9. A line (1062) tells when the cipher host offers
// nothing to make keys with; OK then stays disabled.
#include <QDialog>
#include <memory>

#include "cvwarden/new_key.h"

namespace cvwarden {

class KeyManager;

class NewKeyDialog {
public:
    explicit NewKeyDialog(NewKey& logic);
    ~NewKeyDialog();
    NewKeyDialog(const NewKeyDialog&) = delete;
    NewKeyDialog& operator=(const NewKeyDialog&) = delete;

    bool Create(QWidget* parent);
    QDialog* window() const { return dialog_.get(); }
    // True when a key was written.
    bool Exec();

private:
    NewKeyRequest Request() const;
    void ApplyRules();
    void Accept();

    NewKey& logic_;
    std::unique_ptr<QDialog> dialog_;
};

// Button 1030 of the key manager: dialog 105 with the manager's open device
// (or none) and plug-in record, the algorithms of the cipher host. True when
// a key was written.
bool RunNewKeyDialog(QWidget* parent, KeyManager& manager);

}  // namespace cvwarden
