#pragma once
// Giving the free clusters of a mounted NTFS disk back to the drive that
// holds its image: the image file becomes sparse where the disk keeps no
// data. The disk is dismounted for it and stays so.
#include <string>

namespace cv::hub {

// The facts the shrink needs to be offered.
struct ShrinkTarget {
    bool partition = false;        // the disk is an encrypted partition
    bool imageDriveHoles = false;  // the image's file system punches holes
    bool diskIsNtfs = false;       // the mounted disk's file system is NTFS
};
bool CanShrink(const ShrinkTarget& target);

// The facts of the image at `imagePath` mounted on `slot`.
ShrinkTarget ExamineShrinkTarget(const std::string& imagePath, int slot);
bool CanShrinkImage(const std::string& imagePath, int slot);

// Asks first ("STR_SHRINK_WARNING"), then shrinks through the drive facade
// and tells the outcome. The answer of the last box; 0 when the user declined.
int ShrinkImage(int slot);

}  // namespace cv::hub
