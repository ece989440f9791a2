/*
 * Tests locked and undumped memory by reading the kernel's own view of each mapping from
 * /proc/self/smaps: the Locked: field shows page-locking and the dd flag in VmFlags: shows
 * exclusion from core dumps. Tests that change process-wide state (capabilities, the memlock
 * limit, the dumpable flag) run in a forked child that answers through its exit status, leaving
 * the test process's own settings intact. Locking checks are skipped under AddressSanitizer.
 */
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <utility>

#include "platform/memory/locked_memory.h"
#include "platform/memory/undumped_memory.h"
#include "tests/support/address_sanitizer.h"

namespace cv::mem {
namespace {

// True for an empty range as well.
bool AllZero(const uint8_t* data, size_t size) {
    return std::all_of(data, data + size, [](uint8_t b) { return b == 0; });
}

// The rest of the line `field` of the mapping holding address in
// /proc/self/smaps ("" when there is none).
std::string SmapsField(const void* address, const std::string& field) {
    std::ifstream smaps("/proc/self/smaps");
    const auto target = reinterpret_cast<uintptr_t>(address);
    std::string line;
    bool inRange = false;
    while (std::getline(smaps, line)) {
        unsigned long start = 0, end = 0;
        // A mapping header parses as two hex addresses and has its first colon, in the device
        // field, after its first space; a field line such as Locked: has its colon first, so names
        // starting with hex letters are not read as a range.
        if (std::sscanf(line.c_str(), "%lx-%lx ", &start, &end) == 2 && line.find(':') > line.find(' ')) {
            // Each header resets inRange, so only fields of the mapping holding the address are
            // read.
            inRange = target >= start && target < end;
        } else if (inRange && line.rfind(field, 0) == 0) {
            return line.substr(field.size());
        }
    }
    return {};
}

bool IsLocked(const void* address) {
    const std::string locked = SmapsField(address, "Locked:");
    // stoul skips the leading spaces and stops at " kB", so "    12 kB" gives 12.
    return !locked.empty() && std::stoul(locked) > 0;
}

bool IsKeptOutOfCoreDumps(const void* address) {
    // The leading space matches dd as a whole space-separated flag.
    return SmapsField(address, "VmFlags:").find(" dd") != std::string::npos;
}

// AddressSanitizer replaces mlock with a no-op, so locking cannot be observed.
constexpr bool kMlockWorks = !cv::test::kAddressSanitizer;

TEST(AllocLocked, GivesZeroedLockedMemory) {
    const size_t size = 10000;
    auto* data = static_cast<uint8_t*>(AllocLocked(size));
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(AllZero(data, size));
    // Without working mlock this check passes trivially rather than failing.
    EXPECT_TRUE(!kMlockWorks || IsLocked(data));
    // Filling before FreeLocked gives the wipe something to clear; the memory is not read after
    // the free.
    std::fill(data, data + size, 0xA5);
    FreeLocked(data, size);
}

TEST(AllocLocked, RefusesZeroSize) { EXPECT_EQ(AllocLocked(0), nullptr); }

TEST(AllocLocked, ReturnsNullRatherThanUnlockedMemoryPastTheLimit) {
    if (!kMlockWorks) {
        GTEST_SKIP() << "mlock is a no-op under AddressSanitizer";
    }
    // In a child: without the right to lock beyond the limit, a 1 MiB request
    // over a 64 KiB limit must fail instead of handing out swappable memory.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Version 3 capabilities take two data words; CAP_IPC_LOCK is below 32, so its bit is in
        // caps[0].
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct caps[2]{};
        syscall(SYS_capget, &header, caps);
        // Without CAP_IPC_LOCK the memlock limit set below applies to this process.
        caps[0].effective &= ~(1u << CAP_IPC_LOCK);
        syscall(SYS_capset, &header, caps);
        rlimit limit{65536, 65536};
        setrlimit(RLIMIT_MEMLOCK, &limit);
        void* data = AllocLocked(1 << 20);
        // Exit status 0 means AllocLocked returned null; _exit ends the child without running the
        // test framework's exit handlers.
        _exit(data == nullptr ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Passes only if the child exited normally with status 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(SecureWipe, ZeroesTheBytes) {
    uint8_t secret[64];
    std::fill(std::begin(secret), std::end(secret), 0x5A);
    SecureWipe(secret, sizeof secret);
    EXPECT_TRUE(AllZero(secret, sizeof secret));
    SecureWipe(nullptr, 10);  // tolerated
}

TEST(LockedBuffer, MovesOwnershipAndWipes) {
    LockedBuffer a(32);
    ASSERT_TRUE(a.valid());
    ASSERT_NE(a.data(), nullptr);
    std::fill(a.data(), a.data() + a.size(), 7);
    uint8_t* raw = a.data();

    LockedBuffer b(std::move(a));
    EXPECT_EQ(b.data(), raw);
    EXPECT_EQ(b.size(), 32u);
    EXPECT_EQ(a.data(), nullptr);  // NOLINT(bugprone-use-after-move): a moved-from buffer is empty
    EXPECT_EQ(a.size(), 0u);

    LockedBuffer c(16);
    // Move assignment frees c's own 16-byte block before taking b's.
    c = std::move(b);
    EXPECT_EQ(c.data(), raw);
    c.Wipe();
    // Wipe clears all 32 bytes set to 7 earlier.
    EXPECT_TRUE(AllZero(c.data(), c.size()));

    LockedBuffer empty;
    EXPECT_TRUE(empty.valid());
    // Wipe on an empty buffer does nothing.
    empty.Wipe();
}

TEST(UndumpedBuffer, IsZeroedOutOfCoreDumpsAndMovable) {
    UndumpedBuffer buffer(100000);
    ASSERT_NE(buffer.data(), nullptr);
    EXPECT_TRUE(AllZero(buffer.data(), buffer.size()));
    EXPECT_TRUE(IsKeptOutOfCoreDumps(buffer.data()));
    // The first and last bytes are both checked, so the whole 100000-byte range, not just its
    // first page, is excluded.
    EXPECT_TRUE(IsKeptOutOfCoreDumps(buffer.data() + buffer.size() - 1));
    buffer.data()[7] = 0x5A;
    UndumpedBuffer moved = std::move(buffer);
    EXPECT_EQ(buffer.data(), nullptr);  // NOLINT(bugprone-use-after-move): a moved-from buffer is empty
    EXPECT_EQ(moved.size(), 100000u);
    // The byte written before the move is still there after it.
    EXPECT_EQ(moved.data()[7], 0x5A);
}

TEST(ForbidCoreDumps, LeavesTheProcessUndumpable) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // prctl returns 0 when the process is not dumpable; the child answers through its exit status,
    // so the parent's flag is untouched.
    if (child == 0) _exit(ForbidCoreDumps() && prctl(PR_GET_DUMPABLE) == 0 ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace cv::mem
