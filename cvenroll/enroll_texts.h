#pragma once
// The enrolment tool's texts: "MSG_" keys of "Language/Logon.hib" beside the
// program (the key itself where the file has none), and its message boxes.
#include <string>

#include "volume/helpers/message_boxes.h"

namespace cv::enroll {

const char* EnrollText(const char* key);

// A box with a translated text and caption key.
int ShowEnrollBox(const std::string& text, const char* captionKey, cv::volume::BoxIcon icon,
                  cv::volume::BoxButtons buttons = cv::volume::BoxButtons::kOk);

}  // namespace cv::enroll
