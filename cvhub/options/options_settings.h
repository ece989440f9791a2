#pragma once
// The small settings of the options sheet as this system reads them: the
// administrator is whoever may write the machine's settings (root), and
// starting with the session is the machine-wide autostart entry "Cryvane".
#include <cstdint>

namespace cv::hub {

class GeneralOptions;

bool IsUserAdmin(const GeneralOptions& options);
// A Win32 error: 0, or 5 when the machine's autostart may not be written.
uint32_t SetStartWithWindows(bool on);
bool IsStartWithWindows();

}  // namespace cv::hub
