#pragma once
// The enrolment tool's command line: "INSTALL" or "UNINSTALL", in any case,
// bare or after "/" or "-", decide about the logon module and end the
// program without a window.
#include <string_view>

namespace cv::enroll {

enum class EnrollCommand { Window, Install, Uninstall };

// The command of the arguments (argv[1] on); the last switch wins.
EnrollCommand ParseEnrollCommand(int argc, const char* const* argv);

}  // namespace cv::enroll
