#pragma once
// CMountPointDialog (template 381): the mount point chooser - a free drive
// letter, or an existing folder (with a folder browser) where folders are
// allowed.
#include <memory>

#include "cvhub/dialogs/dialog_base.h"
#include "cvhub/mount/mount_driver.h"
#include "cvhub/mount/mount_point_choice.h"

namespace cv::hub {

class CMountPointDialog : public CWINAPIDlg {
public:
    explicit CMountPointDialog(MountDriver& driver) : driver_(driver) {}

    // Shows the mount point and lets the user choose another; IDOK (1) with
    // mountPoint overwritten, or IDCANCEL (2) with it unchanged.
    int DoModal(QWidget* parent, MountTarget& mountPoint, bool foldersAllowed);

protected:
    int HandleMessage(const DialogEvent& event) override;

private:
    // The template's own DoModal is the chooser's business alone.
    using CWINAPIDlg::DoModal;

    void OnInit();
    void SetFolderMode(bool on);
    void UpdateOk();
    void BrowseFolder();
    void OnOk();

    MountDriver& driver_;
    MountTarget* mountPoint_ = nullptr;
    bool foldersAllowed_ = false;
    bool folderMode_ = false;
    std::unique_ptr<MountPointChoice> choice_;
};

}  // namespace cv::hub
