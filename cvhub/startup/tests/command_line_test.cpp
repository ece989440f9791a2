/*
 * Checks ParseCommandLine on argument lists as a user types them: which switch a list names, the
 * argument kept for it and the error text. It also checks that the raw text passes through
 * unchanged and that CommandLineUsage names each switch. Every table row is parsed on its own and
 * each field is compared; on failure the arguments are printed in brackets, so an empty argument
 * still shows.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cvhub/startup/command_line.h"

namespace cv::hub {
namespace {

// The table fixes the rules. Switch names match in any case, except "--help". /AUTORUN, /SETUP,
// /TEMP and --help count only when alone; otherwise the list is treated as an image path with no
// switch. /DISMOUNT gives a lone letter its colon, and /NEW keeps the folder of an absolute path.
TEST(CommandLine, SwitchesAndPathsAsALinuxUserTypesThem) {
    using enum CommandSwitch;
    // One row: the arguments, then the expected switch, argument and error text, where an empty
    // error means none.
    struct Case {
        std::vector<std::string> arguments;
        CommandSwitch action;
        std::string argument;
        std::string error;
    } cases[] = {
        {{}, kNone, "", ""},
        {{"/AUTORUN"}, kAutorun, "", ""},
        {{"/autorun"}, kAutorun, "", ""},                  // any case
        {{"/AUTORUN", "/home/ann/a.grd"}, kNone, "", ""},  // not alone: no switch
        {{"/TEMP"}, kTemp, "", ""},
        {{"/Setup"}, kSetup, "", ""},
        {{"/SETUP", "x"}, kNone, "", ""},
        {{"/DISMOUNT", "e"}, kDismount, "e:", ""},  // a letter gets its colon
        {{"/dismount", "K:"}, kDismount, "K:", ""},
        {{"/DISMOUNT", "/home/ann/My Vault"}, kDismount, "/home/ann/My Vault", ""},  // kept whole, case kept
        {{"/DISMOUNT"}, kDismount, "", "Invalid command line: Mount point is absent\n"},
        {{"/DISMOUNT", ""}, kDismount, "", "Invalid command line: Mount point is absent\n"},
        {{"/PARTITION_RECOVER"}, kPartitionRecover, "", ""},
        {{"/partition_recover", "more"}, kPartitionRecover, "", ""},
        {{"/NEW", "/home/ann/Images/new.grd"}, kNew, "/home/ann/Images", ""},
        {{"/new", "/home/ann/Images/"}, kNew, "/home/ann/Images", ""},
        {{"/NEW", "/top.grd"}, kNew, "/", ""},
        {{"/NEW"}, kNew, "", "Invalid command line: Folder is absent\n"},
        {{"/NEW", "plain"}, kNew, "", "Invalid folder name\n"},
        {{"/NEW", "relative/x.grd"}, kNew, "", "Invalid folder name\n"},
        {{"/new/x.grd"}, kNone, "", ""},  // an image path, not the switch
        {{"/home/ann/a.grd"}, kNone, "", ""},
        {{"/DISMOUNTX"}, kNone, "", ""},
        {{"--help"}, kHelp, "", ""},
        {{"-h"}, kHelp, "", ""},
        {{"/?"}, kHelp, "", ""},
        {{"--HELP"}, kNone, "", ""},                     // an image path
        {{"--help", "/home/ann/a.grd"}, kNone, "", ""},  // not alone: no switch
    };
    for (const Case& c : cases) {
        const CommandLine line = ParseCommandLine(c.arguments);
        std::string shown;
        // The brackets mark each argument's bounds; for example, {"/DISMOUNT", ""} prints as
        // "[/DISMOUNT][]".
        for (const std::string& a : c.arguments) shown += "[" + a + "]";
        EXPECT_EQ(line.action, c.action) << shown;
        EXPECT_EQ(line.argument, c.argument) << shown;
        EXPECT_EQ(line.error, c.error) << shown;
    }
}

TEST(CommandLine, TextIsPassedOnUnchanged) {
    // The arguments are joined with single spaces and keep their case, even when a switch is
    // dropped as not alone.
    EXPECT_EQ(ParseCommandLine({"/home/Ann/My Image.GRD"}).text, "/home/Ann/My Image.GRD");
    EXPECT_EQ(ParseCommandLine({"/AUTORUN", "/home/ann/a.grd"}).text, "/AUTORUN /home/ann/a.grd");
    EXPECT_EQ(ParseCommandLine({"/partition_recover"}).text, "/partition_recover");
    EXPECT_EQ(ParseCommandLine({}).text, "");
}

TEST(CommandLine, UsageNamesEverySwitch) {
    // Only the presence of each name is checked, not the wording or order around it.
    const std::string usage = CommandLineUsage();
    for (const char* name : {"/DISMOUNT", "/NEW", "/AUTORUN", "/SETUP", "/TEMP", "/PARTITION_RECOVER", "--help"}) {
        EXPECT_NE(usage.find(name), std::string::npos) << name;
    }
}

}  // namespace
}  // namespace cv::hub
