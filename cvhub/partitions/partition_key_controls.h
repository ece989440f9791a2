#pragma once
// The controls of one partition key source in a dialog's template, bound by
// id: a key file (radio, edit, browse) or a token object (radio, list,
// refresh), and a password box with its edit. They keep their own enabling
// (file controls or list by the radio, the edit by its box); the dialog
// asks whether the source is complete and reads it.
#include <QPointer>
#include <functional>
#include <string>

#include "cvhub/partitions/partition_operation_rules.h"
#include "volume/keys/secure_memory.h"
#include "volume/partition/key_packet.h"

class QAbstractButton;
class QComboBox;
class QLineEdit;
class QWidget;

namespace cv::hub {

struct PartitionKeyIds {
    int fileRadio;
    int tokenRadio;
    int fileEdit;
    int browse;
    int objectList;
    int refresh;
    int passwordBox;
    int passwordEdit;
};

// The new key's controls, and the old key's of a re-encryption.
inline constexpr PartitionKeyIds kNewKeyIds{1162, 1163, 1059, 1056, 1145, 1165, 1149, 1055};
inline constexpr PartitionKeyIds kOldKeyIds{1166, 1177, 1060, 1167, 1176, 1168, 1169, 1057};

// The capacity of a password field (characters of UTF-8 and a terminator).
inline constexpr uint32_t kPartitionPasswordSize = 512;

class PartitionKeyControls {
public:
    PartitionKeyControls() = default;
    ~PartitionKeyControls();
    PartitionKeyControls(const PartitionKeyControls&) = delete;
    PartitionKeyControls& operator=(const PartitionKeyControls&) = delete;

    // Binds the controls, ticks the file radio, disables refresh without a
    // configured token device; `changed` runs after every change.
    void Bind(QWidget* dialog, const PartitionKeyIds& ids, bool tokenConfigured, std::function<void()> changed);
    void Apply();
    PartitionKeyInputs Inputs() const;
    // The ids this source handles itself (browse, refresh); false for others.
    bool OnCommand(int id);

    bool fromFile() const;
    bool usePassword() const;
    // The key file's name, or the selected object's name without its "P".
    std::string Name() const;
    // The password, empty unless the box is ticked, into a locked field.
    void ReadPassword(volume::CSecureMemory& field) const;
    void FocusPassword() const;
    void FocusName() const;
    // Reads the packet from the source and opens it with the password into
    // `packet` (locked memory); false after telling the user why (the token
    // layer tells its own failures). `onPartition`, when given, refuses a
    // key file that lies on the partition being worked on.
    bool OpenPacket(volume::PartitionKeyPacket& packet,
                    const std::function<bool(const std::string& file)>& onPartition) const;
    // Lists the "P" objects of the one token present (once, while empty).
    void FillObjects();
    void WipePassword();

private:
    QPointer<QWidget> dialog_;
    QAbstractButton* fileRadio_ = nullptr;
    QAbstractButton* tokenRadio_ = nullptr;
    QLineEdit* fileEdit_ = nullptr;
    QAbstractButton* browse_ = nullptr;
    QComboBox* objects_ = nullptr;
    QAbstractButton* refresh_ = nullptr;
    QAbstractButton* passwordBox_ = nullptr;
    QPointer<QLineEdit> passwordEdit_;
    std::function<void()> changed_;
};

}  // namespace cv::hub
