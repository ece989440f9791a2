#pragma once
// CMount (template 109): the mount dialog. Called with complete parameters
// it mounts without showing itself when no password is needed; otherwise it
// collects the image, the mount point, the options and the key sources, and
// mounts through MountProcedure.
#include <optional>

#include "cvhub/dialogs/dialog_base.h"
#include "cvhub/mount/mount_driver.h"
#include "cvhub/mount/mount_params.h"
#include "cvhub/mount/mount_procedure.h"
#include "widgets/key_input_group.h"

namespace cv::hub {

// Results of CMount::Mount.
inline constexpr int kMountDialogMounted = 1080;
inline constexpr int kMountDialogCancelled = 1081;
// The user chose to continue the image's interrupted re-encryption; the
// image is left in RecryptResumePath for the re-encryption dialog.
inline constexpr int kMountDialogResumeRecrypt = 2;

// The key-source controls of the mount dialog (and of every dialog that
// mounts an image): image key objects ("I") only.
volume::KeyInputLayout MountKeyLayout();

class CMount : public CWINAPIDlg, private MountView {
public:
    explicit CMount(MountDriver& driver);

    // 1080 mounted, 1081 cancelled, 2 when the user chose to continue the
    // image's interrupted re-encryption instead (the caller opens the
    // re-encryption dialog), -1 when the dialog could not be shown.
    int Mount(QWidget* parent, const MountParams* params);
    // What the last Mount mounted the image with (the user's changes in the
    // dialog included, the password never); empty when it mounted nothing
    // or a decoy.
    const std::optional<MountParams>& MountedParams() const { return mounted_; }

protected:
    int HandleMessage(const DialogEvent& event) override;

private:
    void FocusImagePath() override;
    void FocusMountPoint() override;

    void OnInit();
    void UpdateMountButton();
    void OnBrowseImage();
    void OnBrowseMountPoint();
    void OnMount();
    void OnHelp();
    void OnCancel();
    void ApplySavedKeyMode(const std::string& imagePath, bool orDefault);
    MountForm ReadForm() const;

    MountDriver& driver_;
    MountParams params_;
    bool paramsGiven_ = false;
    int status_ = -1;
    std::optional<MountParams> mounted_;
    volume::CKeyInputGroup group_;
};

}  // namespace cv::hub
