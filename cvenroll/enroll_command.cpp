/*
 * Scans every argument from argv[1], drops one leading "/" or "-", and compares the rest
 * case-insensitively with INSTALL and UNINSTALL; a later match overrides, null or unknown
 * arguments are ignored, and Window stays when none match.
 */
#include "cvenroll/enroll_command.h"

#include "platform/base/text.h"

namespace cv::enroll {

EnrollCommand ParseEnrollCommand(int argc, const char* const* argv) {
    EnrollCommand command = EnrollCommand::Window;
    for (int i = 1; i < argc; ++i) {
        std::string_view argument = argv[i] != nullptr ? argv[i] : "";
        if (!argument.empty() && (argument.front() == '/' || argument.front() == '-')) argument.remove_prefix(1);
        if (cv::EqualsNoCase(argument, "INSTALL")) command = EnrollCommand::Install;
        if (cv::EqualsNoCase(argument, "UNINSTALL")) command = EnrollCommand::Uninstall;
    }
    return command;
}

}  // namespace cv::enroll
