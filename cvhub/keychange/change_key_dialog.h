#pragma once
// CChangePass: the change key dialog. The image's header is decoded with the
// current key and written again under the new one through the header
// writer; every password and key is wiped once the change has run.
#include <memory>

#include "cvhub/dialogs/dialog_base.h"
#include "cvhub/dialogs/key_source_controls.h"
#include "cvhub/keychange/mounted_image_release.h"

namespace cv::hub {

class CChangePass : public CWINAPIDlg {
public:
    static constexpr int kTemplate = 121;
    // Button ids, also the dialog's results.
    static constexpr int kChange = 1198;
    static constexpr int kCancel = 1199;

    // `tokenConfigured`: a token device is configured (its wording of a
    // wrong key). `mounted`: the user's mounted disks, so that the key of a
    // mounted image is offered a dismount first (null: none are looked for).
    CChangePass(KeySourceControlsFactory keyControls, bool tokenConfigured, MountedImages* mounted = nullptr);

protected:
    int HandleMessage(const DialogEvent& event) override;

private:
    void Init();
    void UpdateChangeButton();
    void Change();

    KeySourceControlsFactory factory_;
    bool tokenConfigured_;
    MountedImages* mounted_;
    std::unique_ptr<KeySourceControls> oldKey_;
    std::unique_ptr<KeySourceControls> newKey_;
};

}  // namespace cv::hub
