#include "cvenroll/removal_lock.h"

#include <string>
#include <vector>

#include "cvgina/noncrypted_logger.h"
#include "platform/sync/named_objects.h"
#include "volume/settings/key_path_settings.h"

namespace cv::enroll {

namespace {

// How often the watcher looks at its stop flag between token changes.
constexpr uint32_t kStopCheckMs = 250;
// The token is also looked at once a second without a change told: the
// token layer's watch takes the list it compares with at its first look,
// which may come only after the token was pulled, and then tells nothing.
constexpr uint32_t kLookRounds = 4;
constexpr int kTokenNameSlot = 32;

}  // namespace

RemovalLock::RemovalLock(CNonCryptedLogger& log, std::function<bool()> lock) : log_(log), lock_(std::move(lock)) {}

RemovalLock::~RemovalLock() { Stop(); }

bool RemovalLock::Start() {
    Stop();
    std::string plugin;
    std::vector<uint8_t> settings;
    if (!cv::volume::GetKeyPathSettings(&plugin, &settings)) {
        CV_NCLOG(log_, 0, "Failed to initialize Redbutton: no token plug-in is configured\n");
        return false;
    }
    mutex_ = cv::sync::CreateMutex(kRemovalLockMutex, false);
    if (CvfobOpenDevice(&device_, nullptr, plugin.c_str(), settings.data(), static_cast<int>(settings.size()), 0) !=
            CVT_OK ||
        device_ == nullptr) {
        CV_NCLOG(log_, 0, "Failed to initialize Redbutton: cannot open the token device\n");
        device_ = nullptr;
        return false;
    }
    if (CvfobCreateEvent(&event_, plugin.c_str()) != CVT_OK || event_ == nullptr) {
        CV_NCLOG(log_, 0, "Failed to initialize Redbutton: no token event\n");
        Stop();
        return false;
    }
    event_->NotePulses();
    const bool present = IsTokenInserted();
    present_ = present;
    stop_ = false;
    try {
        thread_ = std::thread([this] { Watch(); });
    } catch (const std::system_error&) {
        CV_NCLOG(log_, 0, "Failed to initialize Redbutton: cannot start a thread\n");
        Stop();
        return false;
    }
    // From here on a token pulled out locks the session.
    CV_NCLOG(log_, 0, "Redbutton watches the token: %s\n", present ? "present" : "absent");
    return true;
}

void RemovalLock::Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    event_.reset();
    if (device_ != nullptr) CvfobCloseDevice(device_);
    device_ = nullptr;
    mutex_.reset();
}

bool RemovalLock::IsTokenInserted() const {
    char names[kTokenNameSlot] = {};
    int count = 0;
    int total = 0;
    return CvfobGetTokens(device_, nullptr, names, kTokenNameSlot, &count, &total, 0) == CVT_OK && total > 0;
}

void RemovalLock::Watch() {
    uint32_t quiet = 0;  // stop checks since the token was last looked at
    while (!stop_) {
        if (event_->Wait(kStopCheckMs) == cv::sync::kWaitObject0) {
            event_->NotePulses();
        } else if (++quiet < kLookRounds) {
            continue;
        }
        quiet = 0;
        const bool present = IsTokenInserted();
        if (present_ && !present) {
            const bool locked = lock_();
            CV_NCLOG(log_, 0, "CRedButton::LockScreen(): lock=%d\n", locked ? 1 : 0);
        }
        present_ = present;
    }
}

}  // namespace cv::enroll
