#include "cvenroll/enroll_texts.h"

#include <mutex>

#include "rtlib/lang_map.h"

namespace cv::enroll {

const char* EnrollText(const char* key) {
    static CLangMap texts;
    static std::once_flag once;
    // The map is loaded on first use only, and call_once keeps concurrent first calls from loading
    // it twice.
    std::call_once(once, [] { texts.Load("Language\\Logon.hib"); });
    return texts.Get(key);
}

// The text is used as given and only the caption is looked up; the result is the chosen button,
// which callers compare with kIdYes.
int ShowEnrollBox(const std::string& text, const char* captionKey, cv::volume::BoxIcon icon,
                  cv::volume::BoxButtons buttons) {
    cv::volume::BoxRequest request;
    request.text = text;
    request.caption = EnrollText(captionKey);
    request.icon = icon;
    request.buttons = buttons;
    return cv::volume::ShowBox(request);
}

}  // namespace cv::enroll
