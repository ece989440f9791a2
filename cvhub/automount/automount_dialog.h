#pragma once
// CAutoMountDlg (template 2406): one entry of the automatic-mount list, its
// image, mount point and the read-only and start-up programs boxes. The
// token object (CheckParam) is chosen on the options page and kept as it was.
#include "cvhub/automount/automount_list.h"
#include "cvhub/dialogs/dialog_base.h"
#include "cvhub/mount/mount_driver.h"
#include "cvhub/mount/mount_target.h"

namespace cv::hub {

inline constexpr int kAutoMountAccept = 2400;
inline constexpr int kAutoMountCancel = 2401;

class CAutoMountDlg : public CWINAPIDlg {
public:
    static constexpr int kTemplate = 2406;
    static constexpr int kImageEdit = 2403;
    static constexpr int kImageBrowse = 2402;
    static constexpr int kMountPointEdit = 3060;
    static constexpr int kMountPointBrowse = 1058;
    static constexpr int kReadOnlyBox = 2404;
    static constexpr int kStartupBox = 2405;

    // The mount point chooser asks the driver which letters are free.
    explicit CAutoMountDlg(MountDriver& driver) : driver_(driver) {}

    // Shows the entry; kAutoMountAccept with the entry changed, or
    // kAutoMountCancel with it as it was.
    int DoModal(QWidget* parent, AutoMountEntry& entry);

protected:
    int HandleMessage(const DialogEvent& event) override;

private:
    using CWINAPIDlg::DoModal;

    void OnInit();
    void BrowseMountPoint();
    void OnAccept();

    MountDriver& driver_;
    AutoMountEntry* entry_ = nullptr;
    MountTarget mountPoint_;  // the chooser's, empty at first
};

}  // namespace cv::hub
