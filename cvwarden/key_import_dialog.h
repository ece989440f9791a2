#pragma once
// Dialog 104, importing a key file as a new object: the file (1042, browse
// 1035), the kind (1070, the letters as item data), the name (1043, at most
// 30 characters; fixed to "SingleSignOn" for "B") and PIN protection (1031,
// only where the plug-in protects objects). OK is enabled exactly when path
// and name are given; it writes through KeyManager::Import and stays open
// when that fails.
#include <QDialog>
#include <memory>

#include "cvwarden/key_manager.h"

namespace cvwarden {

class KeyImportDialog {
public:
    explicit KeyImportDialog(KeyManager& manager);
    ~KeyImportDialog();
    KeyImportDialog(const KeyImportDialog&) = delete;
    KeyImportDialog& operator=(const KeyImportDialog&) = delete;

    bool Create(QWidget* parent);
    QDialog* window() const { return dialog_.get(); }
    // True when the object was written.
    bool Exec();

private:
    void KindChanged();
    void UpdateOk();
    void Accept();

    KeyManager& manager_;
    std::unique_ptr<QDialog> dialog_;
};

}  // namespace cvwarden
