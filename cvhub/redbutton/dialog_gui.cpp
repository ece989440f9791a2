// The watcher's countdown and boxes on the GUI thread. The watch thread
// posts the countdown and waits for its answer or for the stop event; Stop
// (on the GUI thread) closes an open countdown as cancelled.
#include <QCoreApplication>
#include <QMetaObject>

#include <mutex>

#include "cvhub/common/posted_box.h"
#include "cvhub/dialogs/progress_dialog.h"
#include "cvhub/redbutton/desktop_red_button.h"
#include "platform/sync/named_objects.h"

namespace cv::hub {
namespace {

class DialogGui : public RedButtonGui, public std::enable_shared_from_this<DialogGui> {
public:
    bool Countdown(uint32_t seconds, sync::NamedEvent& stop) override {
        QCoreApplication* application = QCoreApplication::instance();
        const std::shared_ptr<sync::NamedEvent> answered = sync::CreateEvent("", true, false);
        if (application == nullptr || !answered) return false;
        auto goAhead = std::make_shared<std::atomic<bool>>(false);
        std::weak_ptr<DialogGui> self = weak_from_this();
        QMetaObject::invokeMethod(
            application,
            [self, seconds, answered, goAhead] {
                if (const auto gui = self.lock()) *goAhead = gui->Show(seconds);
                answered->Set();
            },
            Qt::QueuedConnection);
        return sync::WaitForMultiple({answered.get(), &stop}, false, sync::kInfinite) == sync::kWaitObject0 && *goAhead;
    }

    void CancelCountdowns() override {
        std::lock_guard guard(lock_);
        stopping_ = true;
        if (open_ != nullptr) open_->Close();
    }

    void Resume() override {
        std::lock_guard guard(lock_);
        stopping_ = false;
    }

    void PostError(const std::string& text) override { PostErrorBox(text); }

private:
    // On the GUI thread: true when the time ran out or the user acted now.
    bool Show(uint32_t seconds) {
        CRedBtnDlg dialog(seconds * 10);
        {
            std::lock_guard guard(lock_);
            if (stopping_) return false;
            open_ = &dialog;
        }
        dialog.DoModal(CRedBtnDlg::kTemplate, nullptr);
        std::lock_guard guard(lock_);
        open_ = nullptr;
        return !stopping_ && !dialog.cancelled();
    }

    std::mutex lock_;
    bool stopping_ = false;
    CRedBtnDlg* open_ = nullptr;
};

}  // namespace

std::shared_ptr<RedButtonGui> MakeDialogGui() { return std::make_shared<DialogGui>(); }

}  // namespace cv::hub
