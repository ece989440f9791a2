#pragma once
// The management program's command line. A switch is the whole first
// argument, in any case ("/autorun" is "/AUTORUN"); the argument of
// "/DISMOUNT" and "/NEW" is the next one, unchanged (paths are
// case-sensitive). "/AUTORUN", "/TEMP" and "/SETUP" count only alone, and so
// do "--help", "-h" and "/?", which ask for the usage. Any
// other command line is passed on as it is: the path of an image to mount
// ("/new/x.grd" is such a path, not the creation switch).
#include <string>
#include <vector>

namespace cv::hub {

enum class CommandSwitch {
    kNone,              // text, when not empty, is an image path to mount
    kAutorun,           // started with the session
    kDismount,          // argument: the mount point to dismount, then exit
    kPartitionRecover,  // the partition dialog offers to decrypt a normal-looking partition
    kNew,               // argument: the folder to create an image in, then exit
    kTemp,              // restore the temporary folders, then exit
    kSetup,             // hand over to a running instance, or start with the setup
    kHelp,              // print the usage (CommandLineUsage), then exit
};

struct CommandLine {
    CommandSwitch action = CommandSwitch::kNone;
    // The arguments as given, joined by blanks: what is passed on.
    std::string text;
    // kDismount: the mount point (a single character gets a colon: "e" is
    // "e:"); kNew: the folder of the path given (up to its last "/").
    std::string argument;
    // Why a kDismount or kNew command line cannot be carried out (its log
    // line); empty when it can.
    std::string error;
};

CommandLine ParseCommandLine(const std::vector<std::string>& arguments);

// What "cvhub --help" prints, and what follows a command line that cannot
// be carried out.
const char* CommandLineUsage();

}  // namespace cv::hub
