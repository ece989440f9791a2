#pragma once
// Dialog 106, the partition key's algorithms: key cipher 1059, data cipher
// 1060, hash 1061, and the password 1056 with 1057 and its confirmation
// 1058. OK stores the choices in the new key; an empty password focuses
// 1057, a confirmation that differs focuses 1058, and the dialog stays.
#include <QDialog>
#include <memory>

#include "cvwarden/new_key.h"

namespace cvwarden {

class PartitionSettingsDialog {
public:
    explicit PartitionSettingsDialog(NewKey& logic);
    ~PartitionSettingsDialog();
    PartitionSettingsDialog(const PartitionSettingsDialog&) = delete;
    PartitionSettingsDialog& operator=(const PartitionSettingsDialog&) = delete;

    bool Create(QWidget* parent);
    QDialog* window() const { return dialog_.get(); }
    bool Exec();

private:
    void UpdatePasswordFields();
    void Accept();
    void WipePasswordFields();

    NewKey& logic_;
    std::unique_ptr<QDialog> dialog_;
};

}  // namespace cvwarden
