#pragma once
// The safe removal of the electronic key (template 2628): open until the
// token-removal watcher reports the key gone (checked every 200 ms) or the
// user closes it.
#include "cvhub/dialogs/dialog_base.h"

namespace cv::hub {

class SafeRemovalDialog : public CWINAPIDlg {
public:
    static constexpr int kTemplate = 2628;

protected:
    int HandleMessage(const DialogEvent& event) override;
};

}  // namespace cv::hub
