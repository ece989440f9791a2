#pragma once
// The messages the image operations show for the drive facade's results.
#include <vector>

#include "volume/helpers/message_boxes.h"

namespace cv::hub {

// The message of a failed creation: its text key, and whether the system's
// text of the saved last error follows it.
struct CreateFailureMessage {
    const char* key;
    bool withSystemText;
};
CreateFailureMessage CreateResultMessage(int result);

// The boxes a shrink's result shows, in order (captioned with the product name).
struct ShrinkBox {
    const char* key;
    volume::BoxIcon icon;
};
std::vector<ShrinkBox> ShrinkResultBoxes(int result);

}  // namespace cv::hub
