#pragma once
// Moving and exchanging image files without ever leaving a path without one
// of the original files: a failure at any step is undone, and the result is
// that of the whole operation (false with the last error set).
#include <string_view>

namespace cv::volume {

// Moves from to to, replacing to. On one file system this is one rename; across
// file systems the file is copied beside to, synced and renamed over it, and
// only then is from deleted (a failure to delete it is reported: both paths
// then hold the file).
bool MoveOrCopyFile(std::string_view from, std::string_view to);

// Exchanges the contents of the paths a and b (regular files). Where the file
// system can, in one atomic step; otherwise each file is first linked or
// copied beside the other path and the two are renamed into place, so that
// every path holds one of the two originals at every moment, even after a
// crash (leftovers are named "CVTMP...").
bool SwapFiles(std::string_view a, std::string_view b);

}  // namespace cv::volume
