#pragma once
// CreateWizard: collects what a new image needs into the caller's request
// and reports whether the user pressed Create. It creates nothing itself.
// The first-time type opens with a welcome page; the casual type starts at
// the image file.
#include "cvhub/wizard/wizard_state.h"

class QWidget;
class QWizard;

namespace cv::hub {

class CreateWizard {
public:
    explicit CreateWizard(bool firstTime);

    // Replaces the key-source controls of the key page (tests; the group of
    // the key dialogs).
    void SetKeySources(KeySourcesFactory factory) { keySources_ = std::move(factory); }
    // Replaces the random data dialog of the key page.
    void SetRandomData(RandomDataRunner runner) { randomData_ = std::move(runner); }
    // The key page's key manager (default: the key manager library, mode 0).
    void SetKeyManager(KeyManagerRunner runner) { keyManager_ = std::move(runner); }
    // What Create does before the wizard ends (without it, Create just ends
    // the wizard for the caller to create the image).
    void SetCreate(CreateRunner create) { create_ = std::move(create); }
    // Called with the wizard once it is up (tests drive it from there).
    void SetOnShown(std::function<void(QWizard&)> onShown) { onShown_ = std::move(onShown); }

    // An empty request.path becomes "$HOME/Image1.grd"; the image file page
    // proposes a free name in the path's folder. The password goes into the
    // caller's locked buffer request.password. True when the user pressed
    // Create on the last page (and the creation runner, if any, let the
    // wizard end).
    bool DoModal(QWidget* parent, volume::ImageCreateRequest& request);

private:
    bool firstTime_;
    KeySourcesFactory keySources_;
    RandomDataRunner randomData_;
    KeyManagerRunner keyManager_;
    CreateRunner create_;
    std::function<void(QWizard&)> onShown_;
};

// The random data dialog for 2048 bytes; its points go into the process's
// random generator when the user confirms.
bool GatherRandomData(QWidget* owner);

}  // namespace cv::hub
