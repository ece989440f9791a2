// Why "/DISMOUNT" and "/NEW" refuse, as the user reads it on stderr.
#include <gtest/gtest.h>

#include <string>

#include "cvhub/startup/one_shot_refusals.h"
#include "cvhub/startup/startup_steps.h"
#include "cvhub/startup/tests/announced_drives.h"
#include "volume/helpers/program_context.h"
#include "tests/support/build_paths.h"

namespace cv::hub {
namespace {

// The command-line error comes first, even with no display. Once the command line is valid,
// /DISMOUNT and /NEW are refused when there is no display. An empty refusal means the program goes
// on.
TEST(OneShotRefusal, CommandLineErrorsAndAMissingDisplay) {
    struct Case {
        std::vector<std::string> arguments;
        bool display;
        std::string refusal;
    } cases[] = {
        {{"/DISMOUNT", "k"}, true, ""},
        {{"/NEW", "/home/ann/a.grd"}, true, ""},
        {{"/DISMOUNT"}, true, "Invalid command line: Mount point is absent"},
        {{"/NEW", "relative"}, false, "Invalid folder name"},  // the command line first
        {{"/DISMOUNT", "k"},
         false,
         "/DISMOUNT asks what to do with a disk in use and needs a display: DISPLAY is not set (run it in a desktop "
         "session)"},
        {{"/NEW", "/home/ann/a.grd"},
         false,
         "/NEW shows the creation wizard and needs a display: DISPLAY is not set (run it in a desktop session)"},
    };
    for (const Case& c : cases) {
        // Every row has at least one argument, so arguments[0] is always there to name a failing
        // case.
        EXPECT_EQ(OneShotRefusal(ParseCommandLine(c.arguments), c.display), c.refusal) << c.arguments[0];
    }
}

// Checked against AnnouncedDrives: K: is present, M: holds an occupied slot whose letter is gone,
// and one disk is on a folder. Letters are compared without case and folders with case, a trailing
// slash is ignored, and the folder's parent and "/" are refused.
TEST(DismountRefusal, NoDiskOfTheUsersOnThePointOrNoServices) {
    AnnouncedDrives drives;
    struct Case {
        const char* point;
        std::string refusal;
    } cases[] = {
        {"K:", ""},
        {"k:", ""},  // letters without case
        {"M:", ""},  // mounted, its letter gone: still the user's disk to dismount
        {"/home/ann/vault", ""},
        {"/home/ann/vault/", ""},
        {"Q:", "no disk of yours is mounted on Q:"},
        {"/home/ann/Vault", "no disk of yours is mounted on /home/ann/Vault"},  // folders with case
        {"/home/ann", "no disk of yours is mounted on /home/ann"},
        {"/", "no disk of yours is mounted on /"},
    };
    for (const Case& c : cases) EXPECT_EQ(DismountRefusal(drives, c.point), c.refusal) << c.point;
}

// The texts are loaded because this refusal is worded from the program's texts. The map is cleared
// before and after, so other tests start from an empty map.
TEST(DismountRefusal, AnUnreachableDriverSaysTheServicesDoNotRunAndHowToStartThem) {
    volume::ProgramTextMap().Clear();
    LoadProgramTexts(cv::testing::DistDir());
    AnnouncedDrives drives;
    drives.reachable = false;
    const std::string refusal = DismountRefusal(drives, "K:");
    EXPECT_NE(refusal.find("services do not run"), std::string::npos) << refusal;
    EXPECT_NE(refusal.find("sudo scripts/run.sh"), std::string::npos) << refusal;
    volume::ProgramTextMap().Clear();
}

}  // namespace
}  // namespace cv::hub
