#pragma once
// Makes the process's next page lock fail, as it does when the locked-memory
// limit is reached. The limit itself cannot be used in tests: it does not
// bind a privileged process.
namespace cv::volume::testing {

void FailNextMemoryLock();
// True while the armed failure has not been used.
bool MemoryLockFailurePending();

}  // namespace cv::volume::testing
