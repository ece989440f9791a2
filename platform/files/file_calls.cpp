/*
 * Keeps the table of file calls in one atomic pointer, starting at the system's own;
 * ScopedFileCalls swaps another in.
 */
#include "platform/files/file_calls.h"

#include <unistd.h>

#include <atomic>

namespace cv::files {
namespace {

const FileCalls kSystemCalls{::pread, ::pwrite, ::fdatasync, ::fsync};
std::atomic<const FileCalls*> current{&kSystemCalls};

}  // namespace

const FileCalls& SystemFileCalls() { return kSystemCalls; }

const FileCalls& CurrentFileCalls() { return *current.load(std::memory_order_acquire); }

ScopedFileCalls::ScopedFileCalls(const FileCalls& calls) : previous_(current.exchange(&calls)) {}

// Restores the table it replaced, so nested scopes must end in reverse order.
ScopedFileCalls::~ScopedFileCalls() { current.store(previous_); }

}  // namespace cv::files
