// The boxes the option pages share.
#include "cvhub/options/option_boxes.h"

#include "cvhub/common/program_text.h"
#include "volume/helpers/message_boxes.h"

namespace cv::hub {

bool StoredOrTold(uint32_t error) {
    if (error == 0) return true;
    volume::ShowErrorMessage(ProgramText("STR_CANT_WRITE_REGISTRY"));
    return false;
}

}  // namespace cv::hub
