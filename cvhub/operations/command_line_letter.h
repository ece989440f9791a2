#pragma once
// The drive letter proposed for an image named on the command line: the
// highest letter from Z: down that neither this driver's disks nor the
// system use.
#include <cstdint>

namespace cv::hub {

// Bit n of each mask: the letter 'A' + n is taken. The slot of the letter
// (0 for C: ... 23 for Z:), or -1 when every letter from C: to Z: is taken.
int ProposeLetterSlot(uint32_t driverLetters, uint32_t systemLetters);

}  // namespace cv::hub
