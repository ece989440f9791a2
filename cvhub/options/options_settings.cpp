/*
 * Answers the sheet's small questions about rights and autostart. Admin rights come from whether
 * GeneralOptions can write the machine hive, and start-with-session reads and writes the
 * LocalMachine autorun entry named kAutorunName.
 */
#include "cvhub/options/options_settings.h"

#include "cvhub/options/general_options.h"
#include "platform/base/win32_errors.h"
#include "volume/helpers/autorun.h"

namespace cv::hub {
namespace {

constexpr const char* kAutorunName = "Cryvane";

}  // namespace

bool IsUserAdmin(const GeneralOptions& options) { return options.CanWriteMachineHive(); }

uint32_t SetStartWithWindows(bool on) {
    const uint32_t error = volume::SetAutorun(reg::Hive::LocalMachine, kAutorunName, on);
    // Switching off what is already off is no failure.
    return !on && error == win32::kFileNotFound ? win32::kSuccess : error;
}

bool IsStartWithWindows() { return volume::IsAutorunSet(reg::Hive::LocalMachine, kAutorunName); }

}  // namespace cv::hub
