/*
 * Gives the refusal text for one-shot switches. OneShotRefusal puts a parse error first and then
 * the lack of a display. DismountRefusal reaches the driver for its mount map and then compares
 * the mount point with each mounted name.
 */
#include "cvhub/startup/one_shot_refusals.h"

#include <strings.h>

#include "volume/helpers/program_context.h"

namespace cv::hub {
namespace {

const char* SwitchName(CommandSwitch action) { return action == CommandSwitch::kNew ? "/NEW" : "/DISMOUNT"; }

}  // namespace

std::string OneShotRefusal(const CommandLine& command, bool hasDisplay) {
    // Trailing newlines are cut from the parse error, so "...absent\n" becomes "...absent".
    if (!command.error.empty()) return command.error.substr(0, command.error.find_last_not_of('\n') + 1);
    if (hasDisplay) return {};
    // Any action other than kNew is worded as /DISMOUNT.
    return std::string(SwitchName(command.action)) +
           (command.action == CommandSwitch::kNew ? " shows the creation wizard"
                                                  : " asks what to do with a disk in use") +
           " and needs a display: DISPLAY is not set (run it in a desktop session)";
}

std::string DismountRefusal(VirtualDriveOperations& drives, const std::string& mountPoint) {
    uint64_t map = 0;
    if (!drives.GetMountMap(map)) return volume::ProgramTextMap().Get("STR_SERVICES_NOT_RUNNING");
    // Letters compare without case, folders as they are written (a
    // trailing slash aside).
    const bool letter = mountPoint.size() == 2 && mountPoint[1] == ':';
    std::string folder = mountPoint;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    for (const std::string& name : drives.GetMountPointNames()) {
        // Empty slot names never match a folder.
        if (letter ? ::strcasecmp(name.c_str(), mountPoint.c_str()) == 0 : !name.empty() && name == folder) return {};
    }
    return "no disk of yours is mounted on " + mountPoint;
}

}  // namespace cv::hub
