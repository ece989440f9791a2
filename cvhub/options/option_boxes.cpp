// The boxes the option pages share.
#include "cvhub/options/option_boxes.h"

#include "cvhub/common/program_text.h"
#include "volume/helpers/message_boxes.h"

namespace cv::hub {

void ShowCantWriteRegistry() { volume::ShowErrorMessage(ProgramText("STR_CANT_WRITE_REGISTRY")); }

}  // namespace cv::hub
