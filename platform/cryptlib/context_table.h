#pragma once
// Handles of live contexts. Lookups take no lock (the sector path looks a
// handle up twice per sector from many threads); insertions and removals are
// serialised among themselves. Using a context while another thread destroys
// it is the caller's error, as with any handle.
#include <array>
#include <atomic>
#include <memory>
#include <mutex>

#include "platform/cryptlib/context.h"

namespace cv::cryptlib {

class ContextTable {
public:
    static constexpr int kCapacity = 4096;

    // The new handle (1..kCapacity), or 0 when the table is full.
    Handle Insert(std::unique_ptr<Context> context);
    // Null for a handle that is not live.
    Context* Find(Handle handle) const;
    bool Remove(Handle handle);
    void Clear();

private:
    std::array<std::atomic<Context*>, kCapacity> slots_{};
    std::mutex writeMutex_;
};

}  // namespace cv::cryptlib
