#pragma once
// The volume information of a mounted disk (template 146): its data, key
// and hash algorithms with their key sizes, and its file system.
#include "cvhub/dialogs/dialog_base.h"
#include "cvhub/panel/disk_tree.h"

namespace cv::hub {

class VolumeInfoDialog : public CWINAPIDlg {
public:
    static constexpr int kTemplate = 146;

    explicit VolumeInfoDialog(PanelDisk disk) : disk_(std::move(disk)) {}

protected:
    int HandleMessage(const DialogEvent& event) override;

private:
    void ShowInformation();

    PanelDisk disk_;
};

}  // namespace cv::hub
