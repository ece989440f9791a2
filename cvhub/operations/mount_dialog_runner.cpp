/*
 * Each call of the runner builds CMount over the driver, runs it with the given parameters and
 * keeps its status and mounted parameters; the dialog is destroyed before any re-encryption
 * resumes.
 */
#include "cvhub/operations/mount_dialog_runner.h"

#include "cvhub/mount/mount_dialog.h"

namespace cv::hub {

MountDialogRunner ProgramMountDialog(MountDriver& driver, std::function<void()> resumeRecrypt) {
    return [&driver, resumeRecrypt = std::move(resumeRecrypt)](const MountParams* params) {
        MountDialogResult result;
        {
            CMount dialog(driver);
            result.status = dialog.Mount(nullptr, params);
            result.mounted = dialog.MountedParams();
        }
        // The mount dialog is gone before the re-encryption dialog opens.
        if (result.status == kMountDialogResumeRecrypt && resumeRecrypt) resumeRecrypt();
        return result;
    };
}

}  // namespace cv::hub
