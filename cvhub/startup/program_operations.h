#pragma once
// Operations of the management program that its other features provide:
// mounting an image named on the command line, the mount dialog, the
// creation wizard, the permanent mounts, the first-time wizard, the idle
// timeout and the token-removal watcher. Start-up and the main window reach
// them only through this interface.
#include <memory>
#include <string>

namespace cv::hub {

class ProgramOperations {
public:
    virtual ~ProgramOperations() = default;

    // The command line names an image to mount (empty text does nothing).
    virtual void ProcessCommandLine(const std::string& text) = 0;
    // Runs the creation wizard for a new image in the folder.
    virtual void RunCreateWizard(const std::string& folder) = 0;
    // The mount dialog; CanShowMountDialog() tells whether it exists.
    virtual bool CanShowMountDialog() const = 0;
    virtual void ShowMountDialog() = 0;
    // Mounts the permanent images (the automount action).
    virtual void MountPermanent() = 0;
    virtual void RunFirstTimeWizard() = 0;
    // The image re-encryption dialog (the panel's command 149).
    virtual void RunRecryptDialog() = 0;
    virtual void StartIdleTimeout() = 0;
    // Arms the token-removal watcher; TokenConnected() is its connected state.
    virtual void ArmTokenWatcher() = 0;
    virtual bool TokenConnected() const = 0;
};

// The operations whose features this program does not have yet: each is
// logged as not available and does nothing; no mount dialog, no token.
std::unique_ptr<ProgramOperations> MakeUnavailableOperations();

}  // namespace cv::hub
