#pragma once
// CPartitionDialog: the partition dialog (template 2422). It lists the
// partitions of fixed disks with their size and state (list 1130) and
// enables the operations that fit the selected one, of those the program
// carries out; the list is built anew after each operation.
#include <functional>
#include <set>
#include <vector>

#include "cvhub/dialogs/dialog_base.h"
#include "cvhub/partitions/partition_rows.h"
#include "volume/partition/partition_crypt.h"

class QWidget;

namespace cv::hub {

struct PartitionDialogServices {
    std::function<std::vector<volume::VolumeRecord>()> listVolumes;
    std::function<std::vector<MountedImage>()> mountedDisks;
    PartitionStatusQuery status;
    PartitionLabels labels;
    // The operation buttons (1160-1164) the program carries out, and doing one.
    std::set<int> operations;
    std::function<void(int id, const PartitionRow& row, QWidget* owner)> perform;
};

// The machine's partitions and the facade's disks; encryption, decryption
// and re-encryption with `lock` taking the partition's file systems offline
// (none: a partition in use is refused as busy).
PartitionDialogServices MachinePartitionServices(VirtualDriveOperations& drives,
                                                 volume::PartitionVolumeLock* lock = nullptr);

class CPartitionDialog : public CWINAPIDlg {
public:
    static constexpr int kTemplate = 2422;
    static constexpr int kList = 1130;

    explicit CPartitionDialog(PartitionDialogServices services);

    const std::vector<PartitionRow>& rows() const { return rows_; }

protected:
    int HandleMessage(const DialogEvent& event) override;

private:
    void Init();
    void FillPartitionList();
    void UpdatePartitionButtons();
    void RunOperation(int id);
    const PartitionRow* SelectedRow() const;

    PartitionDialogServices services_;
    std::vector<PartitionRow> rows_;
};

void ShowPartitionDialog(QWidget* owner, VirtualDriveOperations& drives, volume::PartitionVolumeLock* lock = nullptr);

}  // namespace cv::hub
