#pragma once
// The steps of the management program's start-up that need no display, in
// the order the program runs them, and its one-shot "/TEMP" work.
#include <filesystem>
#include <string>

#include "cvhub/startup/program_version.h"
#include "rtlib/logger.h"

namespace cv::hub {

// The user log: short lines labelled "cvhub" (the program log is
// volume::ProgramLogger()).
CLogger& UserLogger();

// Configures both logs from the machine's "Logging" key ("Interface" and
// "UserLog") and marks the start in them.
void ConfigureProgramLogs();
// Loads Language/Interface.hib and Language/Dialogs.hib of the folder into
// the program's texts.
void LoadProgramTexts(const std::filesystem::path& programFolder);
// Logs version and build, and the system: kernel version, whether the
// session is a remote one, the uptime. False when the system cannot be read.
bool LogVersionAndSystem();
// Dumps the program's settings of both hives into the program log.
void DumpSettings();
// Which interface generation to show: the machine's "CVNewInterface",
// read only; missing means the new one, and is then stored as 1 where this
// user may (root). Sets UseNewInterface.
bool ChooseInterfaceGeneration();
// "/TEMP": stores "Temp" = 0 for the user and runs the temporary-disk
// program ("cvscratch" of the program's folder), waiting for it. True when
// it ran.
bool RestoreTempPaths(const std::filesystem::path& programFolder);

}  // namespace cv::hub
