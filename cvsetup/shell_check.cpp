// Reading the version of the installed Qt widgets library.
#include "cvsetup/shell_check.h"

#include <cctype>

#include "platform/library/shared_library.h"

namespace cv::setup {

std::optional<int> ShellLibraryMajorVersion() {
    // Loaded once and kept: Qt's libraries hold state from their load that
    // unloading them would strand.
    static lib::SharedLibrary* const widgets = new lib::SharedLibrary;
    if (!widgets->loaded() && !widgets->Load("libQt6Widgets.so.6")) return std::nullopt;
    // qVersion lives in the core library the widgets library loads.
    const auto version = widgets->Function<const char* (*)()>("qVersion");
    const char* text = version ? version() : nullptr;
    if (text == nullptr || !std::isdigit(static_cast<unsigned char>(text[0]))) return std::nullopt;
    int major = 0;
    for (; std::isdigit(static_cast<unsigned char>(*text)) && major < 1000; ++text) major = major * 10 + (*text - '0');
    return major;
}

}  // namespace cv::setup
