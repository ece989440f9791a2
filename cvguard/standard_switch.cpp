/*
 * Finds the first '-' or '/' that is followed by exactly "Install" or "Uninstall", in any letter
 * case.
 */
#include "cvguard/standard_switch.h"

#include "platform/base/text.h"

StandardSwitch FindStandardSwitch(std::string_view commandLine) {
    // Every '-' or '/' is tried, including ones inside a word; for "x /uninstall -install" the
    // first hit is "uninstall", so the result is kUninstall.
    for (size_t at = commandLine.find_first_of("-/"); at != std::string_view::npos;
         at = commandLine.find_first_of("-/", at + 1)) {
        const std::string_view rest = commandLine.substr(at + 1);
        const std::string_view word = rest.substr(0, rest.find_first_of(" \t"));
        if (cv::EqualsNoCase(word, "Install")) return StandardSwitch::kInstall;
        if (cv::EqualsNoCase(word, "Uninstall")) return StandardSwitch::kUninstall;
    }
    return StandardSwitch::kNone;
}
