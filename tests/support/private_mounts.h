#pragma once
// A mount namespace of the calling process's own for tests that change mounts
// only they may see (a tool bound over, a folder of their own on a path every
// process uses).
#include <system_error>

namespace cv::testing {

// Enters a new mount namespace whose mounts and unmounts stay in it. The
// copies it gets of the disks mounted elsewhere (file systems on loop devices
// and FUSE file systems: other tests' disks) are let go at once: kept, they
// would hold those file systems alive after their owners unmount them, and
// their devices busy, for as long as this namespace lives.
std::error_code EnterPrivateMountNamespace();

}  // namespace cv::testing
