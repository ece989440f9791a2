#pragma once
// CRedButton: the token-removal watcher. It watches the configured token
// device; when the key is pulled out it can lock the session and dismount
// every disk of the user (the red button), after a countdown the user may
// cancel or cut short; when one key is inserted it can mount the images of
// the automatic-mount list that belong to that key. It also keeps the
// token-connected state that enables the safe-removal command.
//
// The watch thread notes the token-change event's pulses before it lists
// the tokens, so no change is lost while it handles one (a countdown may
// take minutes). The connected key is remembered by name: another key
// coming or going is no removal, and while several keys are present nothing
// is mounted. The countdown and the boxes run on the GUI thread; Stop ends a
// countdown and waits with the event loop running.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cvhub/redbutton/red_button_services.h"

namespace cv::sync {
class NamedEvent;
class NamedMutex;
}  // namespace cv::sync

namespace cv::hub {

// The mutex every operation of the watcher passes (one per user).
inline constexpr const char* kRedButtonMutex = "CRedButtonMutex1234";

class CRedButton {
public:
    explicit CRedButton(RedButtonServices services);
    ~CRedButton();
    CRedButton(const CRedButton&) = delete;
    CRedButton& operator=(const CRedButton&) = delete;

    // (Re)arms the watch; on the GUI thread.
    void UpdateState();
    // Ends the watch; on the GUI thread, never on the watch thread.
    void Stop();
    bool connected() const { return connected_; }

    void LockScreen(bool lock);
    void Action();
    void DeviceChange();

private:
    void RedBtnThread();
    // One change: the tokens listed after it, or nothing when they cannot be.
    void HandleTokens(const std::optional<std::vector<std::string>>& tokens);
    void Inserted(const std::string& token);
    void Removed();
    bool IsWorkstationLocked();
    void AutoMount(const std::string& token);
    std::optional<std::vector<std::string>> ListTokens();
    bool AnyDiskMounted();
    void WaitAndReleaseMutex();

    RedButtonServices services_;
    RedButtonSettings settings_;  // read at each change
    std::shared_ptr<sync::NamedMutex> mutex_;
    std::shared_ptr<sync::NamedEvent> stop_;
    std::shared_ptr<sync::NamedEvent> change_;
    std::unique_ptr<WatchedTokenDevice> device_;
    std::thread thread_;
    std::atomic<bool> threadDone_{true};
    std::atomic<bool> connected_{false};
    std::optional<std::string> connectedName_;  // watch thread only
    std::atomic<bool> handling_{false};
    std::atomic<bool> mounting_{false};
};

}  // namespace cv::hub
