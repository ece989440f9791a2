#pragma once
// CUnmountQuestion: asks what to do with a disk that cannot be dismounted
// softly because files on it are open. While it is open a worker keeps
// trying the soft dismount, and the question answers "retry" by itself as
// soon as the disk is free. One question at a time per object. It is the
// question the drive facade asks (installed with SetUnmountQuestion).
#include <memory>
#include <string>

#include "cvhub/common/unmount_question_logic.h"
#include "cvhub/dialogs/dialog_base.h"
#include "client/drives/virtual_drive.h"

namespace cv::hub {

class CUnmountQuestion : public CWINAPIDlg, public volume::UnmountQuestion {
public:
    // unmount: the soft dismount the worker retries (the facade's, asked
    // without holding its lock).
    explicit CUnmountQuestion(SoftUnmount unmount);
    ~CUnmountQuestion() override;

    // Asks about the disk at mountPoint; owner is the parent window (a
    // QWidget*, or null). Mode 0 one disk (template 116), 1 all disks (117),
    // any other the form asked when quitting (118). The answer: 1162 retry,
    // 1163 force, 1164 force this and the following disks, 1165 skip; 1166
    // (also when a question is already open on this object, or when asked
    // from a thread that cannot show windows), -1 or any other value cancel.
    int Ask(void* owner, int mode, const volume::MountPoint& mountPoint) override;

    int templateId() const { return templateId_; }

protected:
    int HandleMessage(const DialogEvent& event) override;

private:
    void StopRetries();

    SoftUnmount unmount_;
    int templateId_ = 0;
    bool asking_ = false;
    std::string mountPoint_;
    std::unique_ptr<UnmountRetryWorker> retries_;
};

}  // namespace cv::hub
