/*
 * Turns an argument vector into a CommandLine. The joined text is always recorded, and then the
 * first argument alone picks at most one switch, tested in a fixed order. /DISMOUNT and /NEW hand
 * the whole vector to a helper that fills either argument or error. Anything unmatched leaves
 * action at kNone, so the joined text stands as an image path to mount.
 */
#include "cvhub/startup/command_line.h"

#include <strings.h>

namespace cv::hub {
namespace {

// Compares the whole string without case: "/temp" and "/Temp" match "/TEMP", but "/TEMPX" does
// not.
bool IsSwitch(const std::string& argument, const char* name) { return ::strcasecmp(argument.c_str(), name) == 0; }

// The help forms are compared exactly, so "--HELP" is not help and falls through to kNone.
bool IsHelp(const std::string& argument) { return argument == "--help" || argument == "-h" || argument == "/?"; }

std::string Join(const std::vector<std::string>& arguments) {
    std::string text;
    for (const std::string& argument : arguments) {
        // The blank goes only between arguments: {"a","b"} gives "a b", and an empty vector gives
        // "".
        if (!text.empty()) text += ' ';
        text += argument;
    }
    return text;
}

// Only the second argument is read, and any later ones are ignored. On failure only error is set
// and argument stays empty.
void ParseDismount(const std::vector<std::string>& arguments, CommandLine& line) {
    if (arguments.size() < 2 || arguments[1].empty()) {
        line.error = "Invalid command line: Mount point is absent\n";
        return;
    }
    line.argument = arguments[1];
    // A bare letter is given the drive form: "K" becomes "K:", while "K:" or "/mnt/x" stay as
    // given.
    if (line.argument.size() == 1) line.argument += ':';
}

void ParseNew(const std::vector<std::string>& arguments, CommandLine& line) {
    if (arguments.size() < 2 || arguments[1].empty()) {
        line.error = "Invalid command line: Folder is absent\n";
        return;
    }
    const std::string& path = arguments[1];
    // For "/home/u/x.grd" the last slash is at index 7, so argument becomes "/home/u". For "x.grd"
    // or "dir/x" the path is refused.
    const size_t slash = path.rfind('/');
    // Only an absolute path names a folder: nothing is taken relative to
    // whatever folder the program was started in.
    if (slash == std::string::npos || path.front() != '/') {
        line.error = "Invalid folder name\n";
        return;
    }
    // A file directly under the root, such as "/x.grd", has its last slash at index 0 and yields
    // "/" rather than an empty folder.
    line.argument = slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
    CommandLine line;
    line.text = Join(arguments);
    // With no arguments, action stays kNone and text stays empty, so nothing is mounted.
    if (arguments.empty()) return line;
    const std::string& first = arguments.front();
    // The next three switches and help count only as the sole argument: "/AUTORUN x" matches none
    // of them and stays kNone, so its text is passed on. The later switches accept trailing
    // arguments.
    const bool alone = arguments.size() == 1;
    if (alone && IsSwitch(first, "/AUTORUN")) {
        line.action = CommandSwitch::kAutorun;
    } else if (alone && IsSwitch(first, "/TEMP")) {
        line.action = CommandSwitch::kTemp;
    } else if (alone && IsSwitch(first, "/SETUP")) {
        line.action = CommandSwitch::kSetup;
    } else if (alone && IsHelp(first)) {
        line.action = CommandSwitch::kHelp;
    } else if (IsSwitch(first, "/DISMOUNT")) {
        line.action = CommandSwitch::kDismount;
        ParseDismount(arguments, line);
    } else if (IsSwitch(first, "/PARTITION_RECOVER")) {
        line.action = CommandSwitch::kPartitionRecover;
    } else if (IsSwitch(first, "/NEW")) {
        line.action = CommandSwitch::kNew;
        ParseNew(arguments, line);
    }
    return line;
}

const char* CommandLineUsage() {
    return "Usage: cvhub [IMAGE]              start the management program in the tray; mount IMAGE\n"
           "       cvhub /DISMOUNT POINT      dismount the disk on a letter (K or K:) or folder, then end\n"
           "       cvhub /NEW PATH            create an image in the folder of the absolute PATH, then end\n"
           "       cvhub /AUTORUN             start as at logon\n"
           "       cvhub /SETUP               ask the running program for its setup, or start with it\n"
           "       cvhub /TEMP                restore the temporary folders, then end\n"
           "       cvhub /PARTITION_RECOVER   start; the partition dialog offers to decrypt a partition\n"
           "       cvhub --help               show this text\n"
           "Switches may be written in any case. /DISMOUNT and /NEW need a display.\n";
}

}  // namespace cv::hub
