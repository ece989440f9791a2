#pragma once
// The key page's sources until the program has its key-source group: a
// password (radio 1106, edits 1107 and 1109) and a key file (radio 1111,
// edit 1112, browse 1113); the electronic key (1110, 1173) is offered by the
// group and stays off here. The user's saved default sources preset the
// radios and the key file.
#include <memory>

#include "cvhub/wizard/key_page_logic.h"

class QWidget;

namespace cv::hub {

std::unique_ptr<KeySourceControls> MakePasswordKeySources(QWidget* form);

}  // namespace cv::hub
