/*
 * Stands in for rename, renameat2, link and fsync in the test process: each call asks Fails
 * whether its armed countdown ends at this call and, if so, returns -1 with the stored errno;
 * otherwise it forwards to the next definition of the symbol that dlsym finds.
 */
#include "tests/support/file_faults.h"

#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>

namespace cv::volume::testing {

struct Fault {
    std::atomic<int> countdown{0};  // fails when it reaches 0 from 1
    std::atomic<int> error{0};
};

static Fault gFaults[4];

// True when this call is the one to fail (errno is set then).
static bool Fails(Call call) {
    // A compare-exchange loop takes one off a positive countdown, so two concurrent callers never
    // both see 1; armed with 3, calls see 3, 2, then 1, only the third fails, and after that 0
    // stays 0.
    Fault& fault = gFaults[static_cast<int>(call)];
    int left = fault.countdown.load();
    while (left > 0 && !fault.countdown.compare_exchange_weak(left, left - 1)) {
    }
    if (left != 1) return false;
    errno = fault.error.load();
    return true;
}

template <typename Fn>
Fn Real(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

void FailCall(Call call, int nth, int err) {
    Fault& fault = gFaults[static_cast<int>(call)];
    // The error is stored before the countdown arms it, so a call that sees the new count reads
    // the matching errno.
    fault.error = err;
    fault.countdown = nth;
}

void ClearFaults() {
    for (Fault& fault : gFaults) fault.countdown = 0;
}

}  // namespace cv::volume::testing

using cv::volume::testing::Call;
using cv::volume::testing::Fails;
using cv::volume::testing::Real;

extern "C" int rename(const char* from, const char* to) noexcept {
    if (Fails(Call::kRename)) return -1;
    static const auto real = Real<int (*)(const char*, const char*)>("rename");
    return real(from, to);
}

extern "C" int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) noexcept {
    // Only exchanges count down; renameat2 with other flags passes straight through.
    if ((flags & RENAME_EXCHANGE) && Fails(Call::kRenameExchange)) return -1;
    static const auto real = Real<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
    return real(fromDir, from, toDir, to, flags);
}

extern "C" int link(const char* from, const char* to) noexcept {
    if (Fails(Call::kLink)) return -1;
    static const auto real = Real<int (*)(const char*, const char*)>("link");
    return real(from, to);
}

extern "C" int fsync(int fd) {
    if (Fails(Call::kFsync)) return -1;
    static const auto real = Real<int (*)(int)>("fsync");
    return real(fd);
}
