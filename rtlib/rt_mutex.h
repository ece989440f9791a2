#pragma once
// A named, recursive cross-process mutex that remembers the thread that last
// acquired it and the last wait result.
#include <cstdint>
#include <memory>
#include <string>

namespace cv::sync {
class NamedMutex;
}

class RTMutex {
public:
    RTMutex() = default;
    RTMutex(const char* name, int index);
    virtual ~RTMutex() = default;
    // Copies share the mutex of the original.
    RTMutex(const RTMutex&) = default;
    RTMutex& operator=(const RTMutex&) = default;

    // Creates or opens the mutex of the effective name (see rt_object_name.h),
    // not owned. GetError() is then 0, or 183 when it existed already; 206
    // when the effective name is too long (no mutex then).
    void Set(const char* name, int index);
    // Waits; 0 or 0x80 (abandoned by a dead owner) mean the calling thread
    // now owns it and must Release it. 258 on time-out; 0xFFFFFFFF without a mutex.
    uint32_t Wait(uint32_t milliseconds);
    void Release();
    // A wait with zero time-out: 0 or 0x80 mean the caller has just acquired it.
    uint32_t IsLocked();

    uint32_t GetError() const { return error_; }
    const char* GetName() const { return name_.c_str(); }
    uint32_t GetOwnerId() const { return owner_; }

private:
    std::shared_ptr<cv::sync::NamedMutex> handle_;
    uint32_t error_ = 0;
    std::string name_;
    uint32_t owner_ = 0;
};
