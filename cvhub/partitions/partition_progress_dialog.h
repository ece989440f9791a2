#pragma once
// CPartitionProgressDialog (template 2427): the progress of a partition's
// encryption, decryption or re-encryption, run off the GUI thread over a
// prepared job, with Pause/Continue (button 10) and Cancel. Cancel is
// disabled while a turn-back runs. It ends with kPartitionDone when the work
// is done (or handed to the mount service), kPartitionCancelled, or
// kPartitionFailed.
#include <memory>

#include "cvhub/dialogs/dialog_base.h"
#include "cvhub/partitions/partition_run.h"

namespace cv::hub {

class CPartitionProgressDialog : public CWINAPIDlg {
public:
    static constexpr int kTemplate = 2427;
    static constexpr int kPause = 10;
    // The command the worker posts after each chunk (WM_CRYPT_PROGRESS).
    static constexpr int kProgressCommand = 1537;

    // `requested`: the operation the user asked for (the title).
    CPartitionProgressDialog(volume::PartitionCryptJob& job, uint32_t requested, PartitionRun::Clock clock = {});

    // The worker's failure when the dialog ended with kPartitionFailed.
    volume::PartitionCryptError failure() const { return failure_; }

protected:
    int HandleMessage(const DialogEvent& event) override;

private:
    void Init();
    void TogglePause();
    void Cancel();
    void ShowProgress();

    volume::PartitionCryptJob& job_;
    uint32_t requested_;
    PartitionRun::Clock clock_;
    std::unique_ptr<PartitionRun> run_;
    volume::PartitionCryptError failure_ = volume::PartitionCryptError::kNone;
};

}  // namespace cv::hub
