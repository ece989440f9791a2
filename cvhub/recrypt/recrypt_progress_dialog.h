#pragma once
// CRecryptProgressDialog (template 150): the progress of an image's
// re-encryption, with Pause/Continue (button 10) and Cancel. It ends with 1
// when every sector is done, 2 when cancelled (the state file stays for a
// later continuation) and 3 when the worker failed.
#include <memory>

#include "cvhub/dialogs/dialog_base.h"
#include "cvhub/recrypt/recrypt_run.h"

namespace cv::hub {

class CRecryptProgressDialog : public CWINAPIDlg {
public:
    static constexpr int kTemplate = 150;
    static constexpr int kDone = 1;
    static constexpr int kCancelled = 2;
    static constexpr int kFailed = 3;
    // The command the worker posts after each chunk (WM_CRYPT_PROGRESS).
    static constexpr int kProgressCommand = 1537;

    explicit CRecryptProgressDialog(volume::ImageRecryption& job);

    // The worker's failure when the dialog ended with kFailed.
    volume::RecryptError failure() const { return failure_; }

protected:
    int HandleMessage(const DialogEvent& event) override;

private:
    void Init();
    void TogglePause();
    void Cancel();
    void ShowProgress();

    volume::ImageRecryption& job_;
    std::unique_ptr<RecryptRun> run_;
    volume::RecryptError failure_ = volume::RecryptError::kNone;
};

}  // namespace cv::hub
