#pragma once
// CVaultkeepApplication: the management program's start-up and end. The
// steps that need no display run first (so a one-shot switch such as
// "/TEMP" works without one); the application object of the widgets is made
// only when a window is to be shown. One instance runs per user, known by
// the event "Local\ORV Cryvane Event" (present: running; signalled: ready).
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cvhub/startup/command_line.h"
#include "cvhub/startup/run_folder_check.h"

class QApplication;

namespace cv::sync {
class NamedEvent;
}

namespace cv::hub {

class CMainWindow;
class CUnmountQuestion;
class ProgramOperations;
class VirtualDriveOperations;
class WatchFileBeat;

class CVaultkeepApplication {
public:
    CVaultkeepApplication(int& argc, char** argv);
    // Stops every thread first, then the cipher host; the drive facade
    // outlives the object.
    ~CVaultkeepApplication();
    CVaultkeepApplication(const CVaultkeepApplication&) = delete;
    CVaultkeepApplication& operator=(const CVaultkeepApplication&) = delete;

    // The whole start-up. False when the process ends here: a one-shot
    // switch did its work, a second instance handed over, or a step failed.
    bool InitInstance();
    // The event loop, until the main window ends it.
    int Run();
    // Waits for the pending desktop notices; the process's exit code (1
    // when start-up failed, else 0).
    int ExitInstance();

private:
    bool Fail();
    bool Refuse(const std::string& reason, bool withUsage);
    bool EnsureApplication();
    bool RunOneShot(const CommandLine& command);
    bool HandOver(const CommandLine& command);

    int& argc_;
    char** argv_;
    std::vector<std::string> arguments_;
    std::filesystem::path programFolder_;
    int exitCode_ = 0;
    bool cipherHost_ = false;
    // Checked before anything uses the folder (the logs' mutexes too).
    RunFolderCheck runFolder_;
    std::unique_ptr<QApplication> application_;
    // The facade's question about disks in use, once windows can be shown.
    std::unique_ptr<CUnmountQuestion> unmountQuestion_;
    std::shared_ptr<sync::NamedEvent> singleInstanceEvent_;
    std::shared_ptr<VirtualDriveOperations> drives_;
    std::unique_ptr<ProgramOperations> operations_;
    std::unique_ptr<WatchFileBeat> fileBeat_;
    std::thread announcement_;
    std::unique_ptr<CMainWindow> mainWindow_;
};

}  // namespace cv::hub
