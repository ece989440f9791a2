#pragma once
// CPartitionOperationDialog: the dialogs that start a partition's
// encryption (template 2423), decryption (2424) or re-encryption (2425).
// Each takes the partition key (and a re-encryption the current one) from a
// key file or a token object, with an optional password; an encryption
// from the start may be handed to the mount service after its first sectors
// (box 3059). OK reads and opens the packets, then runs the operation; the
// dialog closes when it is done, handed over or cancelled.
#include <filesystem>
#include <functional>

#include "cvhub/dialogs/dialog_base.h"
#include "cvhub/partitions/partition_key_controls.h"
#include "cvhub/partitions/partition_operation.h"

namespace cv::hub {

class CPartitionOperationDialog : public CWINAPIDlg {
public:
    static constexpr int kBackground = 3059;

    // The run once the keys are open (tests replace it; the program's is
    // RunPartitionCrypt with the services).
    using Runner = std::function<bool(QWidget* owner, const PartitionTarget& target, uint32_t operation,
                                      const volume::PartitionKeyPacket& key, const volume::PartitionKeyPacket* oldKey,
                                      bool background)>;

    // Whether a key file lies on the partition's block device (tests
    // replace it; the program's is volume::KeyFileOnPartition over this
    // process's mount table).
    using KeyPlace = std::function<bool(const std::filesystem::path& keyFile, const std::filesystem::path& device)>;

    CPartitionOperationDialog(PartitionTarget target, uint32_t operation, Runner runner, KeyPlace keyOnPartition = {});

    static int TemplateFor(uint32_t operation);
    int Show(QWidget* owner) { return DoModal(TemplateFor(operation_), owner); }

protected:
    int HandleMessage(const DialogEvent& event) override;

private:
    void Init();
    void UpdateButtons();
    bool Begin();
    bool reencrypt() const;

    PartitionTarget target_;
    uint32_t operation_;
    Runner runner_;
    KeyPlace keyOnPartition_;
    PartitionKeyControls newKey_;
    PartitionKeyControls oldKey_;
};

// Runs the operation dialog for the partition (the ids of buttons 1160-1162).
void StartPartitionOperation(QWidget* owner, const PartitionTarget& target, uint32_t operation,
                             const PartitionOperationServices& services);

}  // namespace cv::hub
