/*
 * Combines both masks and takes the highest letter that neither uses, counted from C:, so slot 0
 * is C: and Z: gives 23.
 */
#include "cvhub/operations/command_line_letter.h"

#include "platform/volumes/drive_letter_set.h"

namespace cv::hub {

int ProposeLetterSlot(uint32_t driverLetters, uint32_t systemLetters) {
    const char letter = (DriveLetterSet(driverLetters) | DriveLetterSet(systemLetters)).HighestFree('C');
    return letter == 0 ? -1 : letter - 'C';
}

}  // namespace cv::hub
