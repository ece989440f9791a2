#pragma once
// The key page's sources through the key-source group of the key dialogs,
// bound to the page's controls: password box 1106 with edit 1107 and
// confirmation 1108/1109, electronic key 1110 with the objects of type "I"
// in list 1173, key file 1111 with edit 1112 and browse 1113. The boxes
// combine: a key may take a password, a token object and a key file at
// once. The user's saved default sources preset the choice (none saved:
// the password).
#include <memory>

#include "cvhub/wizard/key_page_logic.h"

class QWidget;

namespace cv::hub {

std::unique_ptr<KeyPageSources> MakeGroupKeySources(QWidget* form);

}  // namespace cv::hub
