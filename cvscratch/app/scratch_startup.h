#pragma once
// cvscratch's run: undo the previous logon's redirections, then, when the
// temporary disk is on and not skipped for this session, make (or open) the
// disk and move the chosen folders onto it. One run per user at a time. Whatever happens the run ends with
// exit code 0; a failure shows "STR_SET_TEMP_ERROR" (logged when there is no
// display).
#include <functional>

namespace cv::scratch {

// What the run needs of the user interface, made only when it must show
// something: true when an application object exists (or was made now).
using ApplicationMaker = std::function<bool()>;

// skipDisk: the user asked for a session without the disk (Left Shift at the
// session's start); the folders still come home from the previous one.
int RunScratch(const ApplicationMaker& makeApplication, bool skipDisk);

}  // namespace cv::scratch
