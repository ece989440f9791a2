#pragma once
// The "Exec" line of a desktop entry file (the XDG Desktop Entry format, as
// autostart entries use it): building one for a program and its arguments,
// and reading the program back.
#include <optional>
#include <string>
#include <string_view>

namespace cv::volume {

// The Exec value (escaped for the file) that runs program, quoted, followed by
// the already plain arguments; nothing when the program path cannot be
// written on one line.
std::optional<std::string> DesktopExecValue(std::string_view program, std::string_view arguments);

// The program that the "Exec" key of the "[Desktop Entry]" group of a desktop
// entry file's text runs (its first argument, unquoted); nothing when there
// is no such key or it cannot be read.
std::optional<std::string> DesktopExecProgram(std::string_view fileText);

}  // namespace cv::volume
