#include "cvhub/app/hub_operations.h"

#include <QDesktopServices>
#include <QUrl>

#include "cvhub/mount/facade_mount_driver.h"
#include "cvhub/mount/mount_dialog.h"
#include "cvhub/operations/create_image_operation.h"
#include "cvhub/operations/facade_image_creator.h"
#include "cvhub/operations/mount_operations.h"
#include "volume/mount/mount_point.h"

namespace cv::hub {
namespace {

class HubOperations : public ProgramOperations {
public:
    HubOperations() : others_(MakeUnavailableOperations()) {}

    void ProcessCommandLine(const std::string& text) override {
        hub::ProcessCommandLine(text, driver_, DialogRunner());
    }
    void RunCreateWizard(const std::string& folder) override {
        FacadeImageCreator creator;
        CreateOperationHooks hooks;
        hooks.openDisk = [](const CreatedImage& image) { OpenDisk(image.mountPoint); };
        hub::RunCreateWizard(nullptr, folder.empty() ? nullptr : folder.c_str(), false, creator, hooks);
    }
    bool CanShowMountDialog() const override { return true; }
    void ShowMountDialog() override { hub::ShowMountDialog(DialogRunner()); }
    void MountPermanent() override { hub::MountPermanent(driver_, DialogRunner()); }
    void RunFirstTimeWizard() override { others_->RunFirstTimeWizard(); }
    void StartIdleTimeout() override { others_->StartIdleTimeout(); }
    void ArmTokenWatcher() override { others_->ArmTokenWatcher(); }
    bool TokenConnected() const override { return others_->TokenConnected(); }

private:
    MountDialogRunner DialogRunner() {
        return [this](const MountParams* params) {
            CMount dialog(driver_);
            const int status = dialog.Mount(nullptr, params);
            return MountDialogResult{status, dialog.MountedParams()};
        };
    }

    // The user asked to see the new disk: its folder opens in the desktop's file manager.
    static void OpenDisk(const std::string& mountPoint) {
        volume::MountPoint point;
        point.Parse(mountPoint.c_str());
        const std::string folder = volume::MountPointPath(point);
        if (!folder.empty()) QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder)));
    }

    FacadeMountDriver driver_;
    std::unique_ptr<ProgramOperations> others_;
};

}  // namespace

std::unique_ptr<ProgramOperations> MakeHubOperations() { return std::make_unique<HubOperations>(); }

}  // namespace cv::hub
