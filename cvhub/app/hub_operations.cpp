/*
 * Builds the program's ProgramOperations from the shared drive operations and a header-backup
 * poster. HubOperations routes each operation to a hub function or dialog, sharing one
 * FacadeMountDriver among command lines, mount dialogs and permanent partition mounts. The
 * creation wizard and the recrypt dialog both receive the header-backup poster. The idle timeout
 * is built from the drive operations at construction, while the red-button watcher is made on its
 * first arm.
 */
#include "cvhub/app/hub_operations.h"

#include "cvhub/idle/desktop_idle_sources.h"
#include "cvhub/idle/idle_timeout.h"
#include "cvhub/mount/facade_mount_driver.h"
#include "cvhub/redbutton/desktop_red_button.h"
#include "cvhub/redbutton/red_button.h"
#include "cvhub/operations/create_image_operation.h"
#include "cvhub/operations/facade_image_creator.h"
#include "cvhub/operations/mount_dialog_runner.h"
#include "cvhub/operations/mount_operations.h"
#include "cvhub/partitions/partition_mount_services.h"
#include "cvhub/recrypt/recrypt_dialog.h"
#include "cvhub/dialogs/key_group_controls.h"

namespace cv::hub {
namespace {

class HubOperations : public ProgramOperations {
public:
    // drives_ is declared before timeout_, so it takes its copy before the move; swapping the
    // fields would leave drives_ null.
    HubOperations(std::shared_ptr<VirtualDriveOperations> drives, HeaderBackupPoster postHeaderBackup)
        : postHeaderBackup_(std::move(postHeaderBackup)),
          drives_(drives),
          timeout_(DesktopTimeoutServices(std::move(drives))) {}

    void ProcessCommandLine(const std::string& text) override {
        hub::ProcessCommandLine(text, driver_, DialogRunner());
    }
    void RunCreateWizard(const std::string& folder) override { RunWizard(folder, false); }
    // An empty folder reaches the wizard as a null pointer.
    void RunFirstTimeWizard() override { RunWizard({}, true); }
    void RunRecryptDialog() override {
        // As after a creation, the header backup of the new header reaches the panel as its command 25.
        CRecryptDialog(MakeKeyGroupControls, postHeaderBackup_).DoModal(CRecryptDialog::kTemplate, nullptr);
    }
    // This hub can always show the mount dialog.
    bool CanShowMountDialog() const override { return true; }
    void ShowMountDialog() override { hub::ShowMountDialog(DialogRunner()); }
    void MountPermanent() override {
        PermanentPartitionMount partitions = MachinePermanentPartitions();
        // The entry's mount point is offered no more than any other: the dialog asks for one.
        partitions.runDialog = [this](const std::string& volumeName, const volume::MountPoint&,
                                      const std::string& titleSuffix) {
            return ShowPartitionMountDialog(nullptr, volumeName, titleSuffix, driver_);
        };
        hub::MountPermanent(driver_, DialogRunner(), partitions);
    }
    void StartIdleTimeout() override { timeout_.Start(); }
    void ArmTokenWatcher() override {
        // Made on first use: it asks logind for the session on the GUI thread.
        if (!redButton_) redButton_ = std::make_unique<CRedButton>(DesktopRedButtonServices(drives_));
        // Each arm refreshes the watcher's state, not just the first.
        redButton_->UpdateState();
    }
    // False until the watcher has been armed once.
    bool TokenConnected() const override { return redButton_ && redButton_->connected(); }

private:
    void RunWizard(const std::string& folder, bool firstTime) {
        FacadeImageCreator creator;
        CreateOperationHooks hooks;
        hooks.backUpHeader = postHeaderBackup_;
        hub::RunCreateWizard(nullptr, folder.empty() ? nullptr : folder.c_str(), firstTime, creator, hooks);
    }

    MountDialogRunner DialogRunner() {
        // The mount dialog can open the recrypt dialog through this callback.
        return ProgramMountDialog(driver_, [this] { RunRecryptDialog(); });
    }

    // The one driver shared by every mount path of this object.
    FacadeMountDriver driver_;
    HeaderBackupPoster postHeaderBackup_;
    std::shared_ptr<VirtualDriveOperations> drives_;
    CTimeout timeout_;
    std::unique_ptr<CRedButton> redButton_;
};

}  // namespace

std::unique_ptr<ProgramOperations> MakeHubOperations(std::shared_ptr<VirtualDriveOperations> drives,
                                                     HeaderBackupPoster postHeaderBackup) {
    return std::make_unique<HubOperations>(std::move(drives), std::move(postHeaderBackup));
}

}  // namespace cv::hub
