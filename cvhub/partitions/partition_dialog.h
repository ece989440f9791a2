#pragma once
// CPartitionDialog: the partition dialog (template 2422). It lists the
// partitions of fixed disks with their size and state (list 1130) and
// enables the operations that fit the selected one, of those the program
// carries out; the list is built anew after each operation. An empty list
// says why: no partitions, or none the user may open.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "cvhub/dialogs/dialog_base.h"
#include "cvhub/partitions/partition_rows.h"
#include "volume/partition/partition_crypt.h"

class QTreeWidget;
class QWidget;

namespace cv::hub {

struct PartitionDialogServices {
    std::function<std::vector<volume::VolumeRecord>()> listVolumes;
    // How many partitions lie on disks the user may not open: asked when the
    // list is empty, to say why.
    std::function<size_t()> closedPartitions;
    std::function<std::vector<MountedImage>()> mountedDisks;
    PartitionStatusQuery status;
    PartitionLabels labels;
    // The operation buttons (1160-1164) the program carries out, and doing one.
    std::set<int> operations;
    std::function<void(int id, const PartitionRow& row, QWidget* owner)> perform;
};

// What the program adds to the machine's partition list.
struct PartitionTools {
    // The lock an operation takes on the partition's block device; none:
    // nothing is taken offline (a partition in use is refused as busy).
    std::function<std::unique_ptr<volume::PartitionVolumeLock>(const std::filesystem::path& device,
                                                               const std::string& volumeName)>
        makeLock;
    // The mount dialog (2426) for a partition; true when it mounted. None:
    // the list neither mounts nor dismounts.
    std::function<bool(QWidget* owner, const std::string& volumeName)> mountDialog;
};

// The machine's partitions and the facade's disks; encryption, decryption
// and re-encryption, and with a mount dialog the mount and the dismount
// (with its question) through `drives`.
PartitionDialogServices MachinePartitionServices(VirtualDriveOperations& drives, const PartitionTools& tools = {});

// The program's tools: the driver host's mount-manager lock on each device
// (volume::MountManagerVolumeLock) and the mount dialog over the facade.
PartitionTools ProgramPartitionTools();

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
    void ShowWhyEmpty(QTreeWidget* list);
    void UpdatePartitionButtons();
    void RunOperation(int id);
    const PartitionRow* SelectedRow() const;

    PartitionDialogServices services_;
    std::vector<PartitionRow> rows_;
};

void ShowPartitionDialog(QWidget* owner, VirtualDriveOperations& drives, const PartitionTools& tools);

}  // namespace cv::hub
