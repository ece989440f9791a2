#include "cvhub/startup/program_operations.h"

#include "volume/helpers/program_context.h"

namespace cv::hub {
namespace {

void NotAvailable(const char* what) {
    CLogger& log = volume::ProgramLogger();
    CV_LOG(log, "%s: not available\n", what);
}

class UnavailableOperations : public ProgramOperations {
public:
    void ProcessCommandLine(const std::string& text) override {
        // Empty text logs nothing, so a start with no image named stays quiet.
        if (!text.empty()) NotAvailable("Mounting the image of the command line");
    }
    void RunCreateWizard(const std::string&) override { NotAvailable("Image creation wizard"); }
    // Returning false lets callers skip the dialog rather than call ShowMountDialog.
    bool CanShowMountDialog() const override { return false; }
    void ShowMountDialog() override { NotAvailable("Mount dialog"); }
    void MountPermanent() override { NotAvailable("Permanent mounts"); }
    void RunFirstTimeWizard() override { NotAvailable("First-time wizard"); }
    void RunRecryptDialog() override { NotAvailable("Image re-encryption"); }
    void StartIdleTimeout() override { NotAvailable("Idle timeout"); }
    void ArmTokenWatcher() override { NotAvailable("Token-removal watcher"); }
    bool TokenConnected() const override { return false; }
};

}  // namespace

std::unique_ptr<ProgramOperations> MakeUnavailableOperations() { return std::make_unique<UnavailableOperations>(); }

}  // namespace cv::hub
