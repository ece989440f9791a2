#include "cvhub/operations/command_line_letter.h"

namespace cv::hub {

int ProposeLetterSlot(uint32_t driverLetters, uint32_t systemLetters) {
    const uint32_t taken = driverLetters | systemLetters;
    for (int letter = 'Z'; letter >= 'C'; --letter) {
        if ((taken & (1u << (letter - 'A'))) == 0) return letter - 'C';
    }
    return -1;
}

}  // namespace cv::hub
