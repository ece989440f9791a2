#pragma once
// Makes chosen calls of the C library fail in the test process, as a full
// disk, a lost device or a crash at the wrong moment would: the test
// executable defines these functions, so they stand in for the C library's
// in the whole process (the registry included).
namespace cv::volume::testing {

enum class Call { kRename, kRenameExchange, kLink, kFsync };

// The nth next call of the function (1: the very next) fails with err.
void FailCall(Call call, int nth, int err);
// No call fails any more.
void ClearFaults();

// Clears the faults when the test ends, also when it fails.
struct FaultGuard {
    ~FaultGuard() { ClearFaults(); }
};

}  // namespace cv::volume::testing
