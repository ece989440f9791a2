#pragma once
// A crash at any file call, for tests of work done in place: a child
// process runs the work through a file-call layer (platform/files/
// file_calls.h) that ends it at the n-th write or sync, either as a kill -9
// (what reached the page cache stays) or as a power cut (writes not yet
// synced are lost, but for a prefix of the oldest one, torn where the row
// says).
#include <cstddef>
#include <functional>

namespace cv::volume::testing {

enum class CutKind { kCount, kKill, kPowerCut };

struct CutPlan {
    CutKind kind = CutKind::kCount;
    int at = 0;            // the call (from 1) at which the process ends
    size_t tornBytes = 0;  // power cut: bytes of the oldest unsynced write that reached the disk
};

// A row of a cut test's table: how the child ends, what of the oldest
// unsynced write a power cut keeps, and the row's name for the trace.
struct CutRow {
    CutKind kind;
    size_t tornBytes;
    const char* name;
};

// The exit code of a child that reached a power cut.
inline constexpr int kPowerCutExit = 42;
// kCount: the child's exit code is this plus its calls (at most 150).
inline constexpr int kCallCountBase = 100;
inline constexpr int kMaxCountedCalls = 150;

// Ends the child here, as its plan's kind says (whatever its `at`): for
// seams that cut at a step rather than at a file call.
void CutHere();

// Runs `work` in a child under the plan: the child's exit code (`work`'s
// result when no cut came), or the killing signal as a negative number.
int RunCutChild(const CutPlan& plan, const std::function<int()>& work);

}  // namespace cv::volume::testing
