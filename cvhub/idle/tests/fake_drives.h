#pragma once
// A drive facade for the idle timeout's tests: a mount map that follows the
// fake clock, and dismounts that answer with scripted statuses.
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "cvhub/testing/quiet_drives.h"

namespace cv::hub::testing {

class FakeIdleDrives : public QuietDrives {
public:
    // The map at the time the clock tells; the dismount's statuses in order
    // (then 0); `now` stamps each dismount. A successful dismount clears the
    // map until it changes.
    FakeIdleDrives(std::function<uint64_t()> map, std::deque<int> statuses, std::function<uint32_t()> now)
        : map_(std::move(map)), statuses_(std::move(statuses)), now_(std::move(now)) {}

    int UnmountAll(bool soft) override {
        std::lock_guard guard(lock_);
        int status = 0;
        if (!statuses_.empty()) {
            status = statuses_.front();
            statuses_.pop_front();
        }
        calls.push_back({soft, status, now_()});
        if (status == 0) clearedAt_ = map_();
        return status;
    }
    bool GetMountMap(uint64_t& map) override {
        std::lock_guard guard(lock_);
        const uint64_t now = map_();
        map = now == clearedAt_ ? 0 : now;
        return true;
    }
    size_t Calls() {
        std::lock_guard guard(lock_);
        return calls.size();
    }

    struct Call {
        bool soft;
        int status;
        uint32_t at;
    };
    std::vector<Call> calls;

private:
    std::mutex lock_;
    std::function<uint64_t()> map_;
    std::deque<int> statuses_;
    std::function<uint32_t()> now_;
    uint64_t clearedAt_ = ~0ULL;
};

}  // namespace cv::hub::testing
