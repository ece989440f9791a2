#pragma once
// CPartitionMountDialog (template 2426): an encrypted partition mounted on a
// drive letter. The partition key comes from a key file or a token object,
// with an optional password; it must decrypt the partition's start, with
// the scrambler or without, before the mount is asked for.
#include <functional>
#include <string>

#include "cvhub/dialogs/dialog_base.h"
#include "cvhub/partitions/partition_key_controls.h"

namespace cv::hub {

// What the dialog asks of the program.
struct PartitionMountServices {
    // The mount point chooser, drive letters only; false when cancelled.
    std::function<bool(QWidget* owner, std::string& mountPoint)> chooseMountPoint;
    // Whether the decrypted packet fits the partition with the scramble flags.
    std::function<bool(const volume::PartitionKeyPacket& packet, uint32_t scrambleFlags)> checkKey;
    // Mounts it; false after the program told why.
    std::function<bool(const std::string& volumeName, const volume::PartitionKeyPacket& packet,
                       const std::string& mountPoint)>
        mount;
};

class CPartitionMountDialog : public CWINAPIDlg {
public:
    static constexpr int kTemplate = 2426;
    static constexpr int kBrowseMountPoint = 1058;
    static constexpr int kMountPointText = 3060;

    // `titleSuffix`: appended to the title (the start-up mounting's size).
    CPartitionMountDialog(std::string volumeName, std::string titleSuffix, PartitionMountServices services);

    // True when the dialog ended with the partition mounted.
    bool Show(QWidget* owner) { return DoModal(kTemplate, owner) == 1; }

protected:
    int HandleMessage(const DialogEvent& event) override;

private:
    void Init();
    void UpdateButtons();
    void BrowseMountPoint();
    bool OnOk();

    std::string volumeName_;
    std::string titleSuffix_;
    PartitionMountServices services_;
    std::string mountPoint_;
    PartitionKeyControls key_;
};

}  // namespace cv::hub
