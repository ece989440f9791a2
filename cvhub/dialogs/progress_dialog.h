#pragma once
// CProgressDialog: a dialog with a progress bar, an optional text and a
// cancel button, fed by worker threads; CRedBtnDlg: the countdown shown
// before the token-removal action runs.
#include <QObject>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "cvhub/common/progress_math.h"
#include "cvhub/dialogs/dialog_base.h"

namespace cv::hub {

class CProgressDialog : public CWINAPIDlg {
public:
    static constexpr int kNoControl = -1;

    // Control ids of the text (kNoControl: none), the bar and the cancel button.
    CProgressDialog(int textId, int barId, int cancelId);
    ~CProgressDialog() override;

    int DoModal(int templateId, QWidget* parent) override;
    bool Create(int templateId, QWidget* parent, bool disableParent) override;

    // From any thread: moves the bar to done of the work from base to total
    // (the update reaches the dialog queued; a worker never waits for it).
    // False once the user has cancelled.
    bool SetProgress(uint64_t done, uint64_t total, uint64_t base);
    // From any thread: shows the text when it differs from the one shown.
    void SetText(const std::string& text);

    bool cancelled() const { return cancelled_; }
    uint32_t range() const { return range_; }
    int templateId() const { return templateId_; }

protected:
    int HandleMessage(const DialogEvent& event) override;
    // The bar, or null.
    QWidget* Bar() const { return Control(barId_); }
    void MarkCancelled() { cancelled_ = true; }

private:
    void Begin(int templateId);
    void ShowPending();

    const int textId_;
    const int barId_;
    const int cancelId_;
    std::atomic<bool> cancelled_{false};
    std::atomic<uint32_t> range_{100};
    int templateId_ = 0;
    // Updates waiting for the GUI thread: the newest position and text.
    std::mutex pendingMutex_;
    bool updatePosted_ = false;
    int pendingPosition_ = -1;
    std::unique_ptr<std::string> pendingText_;
    // Receives the queued updates on the GUI thread; lives as long as the object.
    std::unique_ptr<QObject> receiver_;
};

class CRedBtnDlg : public CProgressDialog {
public:
    static constexpr int kTemplate = 133;
    static constexpr int kBar = 1400;
    static constexpr int kActNow = 1401;
    static constexpr int kCancel = 1402;

    // The limit: the "RedBtnTime" setting in seconds, ten ticks a second.
    CRedBtnDlg();
    explicit CRedBtnDlg(uint32_t tickLimit);

    bool actNow() const { return actNow_; }
    const CountdownTicks& countdown() const { return countdown_; }

protected:
    int HandleMessage(const DialogEvent& event) override;

private:
    static constexpr int kTimer = 0;
    bool actNow_ = false;
    CountdownTicks countdown_;
};

}  // namespace cv::hub
