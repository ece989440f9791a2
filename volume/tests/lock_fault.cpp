#include "volume/tests/lock_fault.h"

#include <dlfcn.h>
#include <errno.h>
#include <sys/mman.h>

#include <atomic>

namespace {

std::atomic<bool> gFailNext{false};

}  // namespace

namespace cv::volume::testing {

void FailNextMemoryLock() { gFailNext = true; }
bool MemoryLockFailurePending() { return gFailNext; }

}  // namespace cv::volume::testing

// Defined by the test executable, it stands in for the C library's mlock in
// the whole process, the cipher host included.
extern "C" int mlock(const void* address, size_t length) noexcept {
    if (gFailNext.exchange(false)) {
        errno = ENOMEM;
        return -1;
    }
    static const auto real = reinterpret_cast<int (*)(const void*, size_t)>(dlsym(RTLD_NEXT, "mlock"));
    return real(address, length);
}
