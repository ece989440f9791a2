#pragma once
// Fakes of the token-removal watcher's services: a token device whose list
// the test changes (pulsing the change event), a session, the countdown and
// a facade with scripted dismounts.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "cvhub/redbutton/red_button.h"
#include "cvhub/testing/quiet_drives.h"
#include "platform/sync/named_objects.h"

namespace cv::hub::testing {

class FakeTokenDevice : public WatchedTokenDevice {
public:
    struct State {
        std::mutex lock;
        std::condition_variable listed;
        std::vector<std::string> tokens;
        bool listingFails = false;
        int generation = 0;         // changes made by the test
        int listedGeneration = -1;  // the generation the last listing saw
        int listingsOfGeneration = 0;
        bool eventFails = false;
        std::shared_ptr<sync::NamedEvent> event = sync::CreateEvent("", true, false);
    };
    explicit FakeTokenDevice(std::shared_ptr<State> state) : state_(std::move(state)) {}

    std::shared_ptr<sync::NamedEvent> CreateChangeEvent() override {
        return state_->eventFails ? nullptr : state_->event;
    }
    std::optional<std::vector<std::string>> Tokens() override {
        std::lock_guard guard(state_->lock);
        if (state_->listedGeneration == state_->generation) {
            ++state_->listingsOfGeneration;
        } else {
            state_->listedGeneration = state_->generation;
            state_->listingsOfGeneration = 1;
        }
        state_->listed.notify_all();
        if (state_->listingFails) return std::nullopt;
        return state_->tokens;
    }

private:
    std::shared_ptr<State> state_;
};

// Changes the token list and pulses the event, as the token layer does.
inline void ChangeTokens(FakeTokenDevice::State& state, std::vector<std::string> tokens) {
    {
        std::lock_guard guard(state.lock);
        state.tokens = std::move(tokens);
        ++state.generation;
    }
    state.event->Pulse();
}

// Waits until the watcher listed the current generation twice: it handled
// the change and found the list unchanged afterwards.
inline bool WaitHandled(FakeTokenDevice::State& state) {
    std::unique_lock guard(state.lock);
    return state.listed.wait_for(guard, std::chrono::seconds(30), [&] {
        return state.listedGeneration == state.generation && state.listingsOfGeneration >= 2;
    });
}

class FakeSession : public UserSession {
public:
    bool IsLocked() override { return locked; }
    bool Lock() override {
        ++locks;
        locked = true;
        return true;
    }
    bool ShiftHeld() override { return shift; }
    std::atomic<bool> locked{false};
    std::atomic<bool> shift{false};
    std::atomic<int> locks{0};
};

class FakeGui : public RedButtonGui {
public:
    // The countdown's answer; `block` makes it wait for the stop event.
    bool Countdown(uint32_t seconds, sync::NamedEvent& stop) override {
        countdownSeconds.push_back(seconds);
        if (block) {
            counting = true;
            stop.Wait(sync::kInfinite);
            return false;
        }
        return goAhead;
    }
    void CancelCountdowns() override { ++cancels; }
    void Resume() override {}
    void PostError(const std::string& text) override {
        std::lock_guard guard(lock);
        errors.push_back(text);
    }
    std::vector<std::string> Errors() {
        std::lock_guard guard(lock);
        return errors;
    }

    bool goAhead = true;
    bool block = false;
    std::atomic<bool> counting{false};
    std::atomic<int> cancels{0};
    std::vector<uint32_t> countdownSeconds;
    std::mutex lock;
    std::vector<std::string> errors;
};

class FakeWatchDrives : public QuietDrives {
public:
    int UnmountAll(bool soft) override {
        std::lock_guard guard(lock_);
        calls.push_back(soft);
        int status = 0;
        if (!(soft ? softStatuses : forcedStatuses).empty()) {
            auto& statuses = soft ? softStatuses : forcedStatuses;
            status = statuses.front();
            statuses.pop_front();
        }
        if (status == 0) mounted.clear();
        if (soft && status == 2 && !mounted.empty()) mounted.erase(mounted.begin());  // one went, one is in use
        return status;
    }
    std::vector<MountedImage> GetMountedImages() override {
        std::lock_guard guard(lock_);
        return mounted;
    }
    std::vector<bool> Calls() {
        std::lock_guard guard(lock_);
        return calls;
    }

    std::deque<int> softStatuses;
    std::deque<int> forcedStatuses;
    std::vector<MountedImage> mounted;
    std::vector<bool> calls;  // soft or forced, in order

private:
    std::mutex lock_;
};

}  // namespace cv::hub::testing
