#pragma once
// What the installer asks of the driver host: whether it runs, and whether
// any disk is mounted on it (a stop of the mount service would force those
// disks off, losing what programs hold open on them).
namespace cv::setup {

// A connection to the driver host's socket succeeds.
bool DriverHostRuns();

enum class MountedDisks { kNone, kSome, kUnknown };

// From the driver's mount map; kNone when no driver host runs, kUnknown
// when one runs but its map cannot be read.
MountedDisks ReadMountedDisks();

}  // namespace cv::setup
