/*
 * Runs the management program's start-up and end for main. InitInstance reads the command line,
 * checks the run folder, sets up logs, texts and language resources, builds the drive facade and
 * the operations, and starts the cipher host. It then carries out a one-shot switch, hands the
 * command to a running instance, or creates the main window. EnsureApplication makes the widget
 * application and the unmount question only when something is to be shown, and it needs drives_
 * already set. Every path that ends the process returns false, with exitCode_ set to 1 through
 * Fail on failure.
 */
#include "cvhub/app/vaultkeep_application.h"

#include <unistd.h>

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <new>

#include "cvcipher/crypt_api.h"
#include "cvhub/app/hub_operations.h"
#include "cvhub/common/program_flags.h"
#include "cvhub/common/unmount_question_logic.h"
#include "cvhub/dialogs/unmount_question.h"
#include "cvhub/drives/virtual_drive_operations.h"
#include "cvhub/mainwnd/commands.h"
#include "cvhub/mainwnd/main_window.h"
#include "cvhub/mainwnd/panel_wiring.h"
#include "cvhub/skin/skin_resources.h"
#include "cvhub/startup/drive_announcement.h"
#include "cvhub/startup/file_beat.h"
#include "cvhub/startup/hub_messages.h"
#include "cvhub/startup/one_shot_refusals.h"
#include "cvhub/startup/program_operations.h"
#include "cvhub/startup/startup_steps.h"
#include "client/install/driver_loading.h"
#include "platform/base/state_root.h"
#include "platform/sync/named_objects.h"
#include "widgets/display_check.h"
#include "widgets/widget_boxes.h"
#include "volume/helpers/message_boxes.h"
#include "volume/helpers/product_name.h"
#include "volume/algorithms/base_algorithms.h"
#include "volume/helpers/program_context.h"
#include "volume/settings/registry_layer.h"

namespace cv::hub {
namespace {

// Named event shared by the instances of one user: CreateEvent reports whether it already existed,
// and HandOver waits on its signal.
constexpr const char* kSingleInstanceEventName = "Local\\ORV Cryvane Event";
// How long a second start waits for the running instance to be ready before sending anyway: 6000
// ms.
constexpr uint32_t kReadyWaitMs = 6000;
// How long SendHubMessage may wait for the running instance to take a message.
constexpr int kReplyMs = 5000;

CLogger& Log() { return volume::ProgramLogger(); }

const char* Text(const char* key) { return volume::ProgramTextMap().Get(key); }

}  // namespace

// arguments_ skips argv[0], the program's own path; argc is kept by reference because
// QApplication, made later in EnsureApplication, is given the same int&.
CVaultkeepApplication::CVaultkeepApplication(int& argc, char** argv)
    : argc_(argc), argv_(argv), arguments_(argv + 1, argv + argc), programFolder_(ProgramFolder()) {}

// Threads and the main window go first, so nothing uses the facade or the question while they are
// destroyed. The question is unregistered from the driver before it is freed. Crypt_End runs only
// when InitInstance got as far as starting the cipher host. The widget application is freed last,
// after every window.
CVaultkeepApplication::~CVaultkeepApplication() {
    mainWindow_.reset();
    fileBeat_.reset();
    if (announcement_.joinable()) announcement_.join();
    volume::VirtualDriver().SetUnmountQuestion(nullptr);
    unmountQuestion_.reset();
    if (cipherHost_) Crypt_End();
    operations_.reset();
    drives_.reset();
    singleInstanceEvent_.reset();
    CV_LOG(Log(), "Application terminated.\n");
    CV_LOG(UserLogger(), "Application terminated\n");
    application_.reset();
}

// Lets a failing step write "return Fail();": the exit code becomes 1 and the caller learns that
// the process ends.
bool CVaultkeepApplication::Fail() {
    exitCode_ = 1;
    return false;
}

// A command line the program cannot carry out: the reason on stderr for
// whoever typed it (and in the log), then a failure.
bool CVaultkeepApplication::Refuse(const std::string& reason, bool withUsage) {
    CV_LOG(Log(), "%s\n", reason.c_str());
    std::fprintf(stderr, "cvhub: %s\n", reason.c_str());
    // The usage text follows only when the caller asks for it, which RunOneShot does when the
    // parser found an error in the switches.
    if (withUsage) std::fputs(CommandLineUsage(), stderr);
    return Fail();
}

bool CVaultkeepApplication::EnsureApplication() {
    // Made once; later calls reuse it.
    if (application_) return true;
    // Without a display nothing is made, and false tells callers to skip what would show a window.
    if (!volume::HasDisplay()) {
        CV_LOG(Log(), "No display to show windows on\n");
        return false;
    }
    application_ = std::make_unique<QApplication>(argc_, argv_);
    CV_LOG(Log(), "Windows are shown through the platform '%s'\n", qPrintable(QGuiApplication::platformName()));
    QApplication::setApplicationName(QString::fromLatin1(volume::kProductName));
    // The program lives in the tray, so closing its last window must not end the event loop.
    QApplication::setQuitOnLastWindowClosed(false);
    volume::InstallWidgetBoxes();
    // Its retry dismounts through the facade while the facade waits for the answer.
    unmountQuestion_ = std::make_unique<CUnmountQuestion>(
        [drives = drives_](const std::string& mountPoint) { return drives->UnmountMountPoint(mountPoint, true); });
    // Registered so the driver can ask about disks in use; the destructor clears this before
    // freeing the question.
    volume::VirtualDriver().SetUnmountQuestion(unmountQuestion_.get());
    return true;
}

bool CVaultkeepApplication::InitInstance() {
    // Help is answered before any log, folder or plugin is touched; exitCode_ stays 0.
    if (ParseCommandLine(arguments_).action == CommandSwitch::kHelp) {
        std::fputs(CommandLineUsage(), stdout);
        return false;
    }
    // The folder is checked before the logs, whose mutexes live there; its state is used again
    // when the single-instance event cannot be made.
    runFolder_ = CheckRunFolder(volume::ReachDriverHost);
    ConfigureProgramLogs();
    LoadProgramTexts(programFolder_);
    if (!LogVersionAndSystem()) return Fail();
    DumpSettings();
    // The interface generation picks which language resources are loaded, and the log names the
    // one that failed.
    const bool newInterface = ChooseInterfaceGeneration();
    if (!LoadLanguageResources(newInterface, programFolder_)) {
        CV_LOG(Log(), newInterface ? "Failed to load Language4.dll!\n" : "Failed to load Language.dll!\n");
        return Fail();
    }
    // Only running out of memory is caught here: a message is shown and the process ends with code
    // 1.
    try {
        drives_ = MakeFacadeDrives();
        operations_ = MakeHubOperations(drives_, [this](std::unique_ptr<HeaderBackupRequest> request) {
            // A one-shot run has no control panel to post to: the wizard runs at once.
            if (mainWindow_) {
                mainWindow_->PostHeaderBackup(std::move(request));
            } else {
                RunHeaderBackup(*drives_, nullptr, request.get());
            }
        });
        const CommandLine command = ParseCommandLine(arguments_);
        // Set before Crypt_InitA, so the destructor ends the cipher host whenever initialisation
        // was attempted, even if a later step fails.
        cipherHost_ = true;
        Crypt_InitA((programFolder_ / "CryptPlugins").c_str());
        Crypt_SetDefaultPlugin(volume::GetBaseCryptPlugin());
        if (command.action == CommandSwitch::kAutorun) {
            CV_LOG(Log(), "Program is started due to system startup\n");
            CV_LOG(UserLogger(), "Program is started due to system startup\n");
        }
        if (command.action == CommandSwitch::kPartitionRecover) SetPartitionRecoveryFlag(true);
        if (command.action == CommandSwitch::kSetup) SetSetupStartFlag(true);
        // One-shot switches are carried out before the single-instance check, so they work while
        // another instance runs.
        if (command.action == CommandSwitch::kDismount || command.action == CommandSwitch::kNew ||
            command.action == CommandSwitch::kTemp) {
            return RunOneShot(command);
        }

        bool existed = false;
        // existed is set when another instance already holds the event.
        singleInstanceEvent_ = sync::CreateEvent(kSingleInstanceEventName, true, false, &existed);
        if (!singleInstanceEvent_) {
            CV_LOG(Log(), "Failed to create an event\n");
            // Not the system's "file does not exist": what is missing and how to make it.
            if (runFolder_.state != RunFolderState::kUsable) {
                const std::string message = RunFolderMessage(runFolder_, ::geteuid(), ::getegid());
                std::fprintf(stderr, "cvhub: %s\n", message.c_str());
                if (EnsureApplication()) volume::ShowErrorMessage(message);
            } else if (EnsureApplication()) {
                volume::ShowLastErrorMessage(Text("STR_PROGRAM_INIT_ERROR"));
            }
            return Fail();
        }
        // A second instance never creates a main window; it passes its work on and ends.
        if (existed) return HandOver(command);

        const std::string installation = volume::ReadRegistryString(reg::Hive::LocalMachine, volume::kMainKey, "");
        // The working folder is the installation folder read from the machine hive. It falls back
        // to the program folder when that value is empty or chdir fails.
        if (installation.empty() || ::chdir(installation.c_str()) != 0) ::chdir(programFolder_.c_str());
        fileBeat_ = std::make_unique<WatchFileBeat>(programFolder_);
        fileBeat_->Start();
        // The thread holds its own reference to the facade, and the destructor joins it.
        announcement_ = std::thread([drives = drives_] { AnnounceMountedDrives(*drives); });

        CV_LOG(Log(), "Creating MainWindow...\n");
        if (EnsureApplication()) {
            mainWindow_ = std::make_unique<CMainWindow>(singleInstanceEvent_, drives_, *operations_, command.text,
                                                        programFolder_);
        }
        // A window whose Create failed is dropped here, so the header-backup poster runs the
        // wizard at once instead of posting to it.
        if (!mainWindow_ || !mainWindow_->Create()) {
            CV_LOG(Log(), "Failed to create MainWindow\n");
            volume::ShowErrorMessage(Text("STR_CANT_CREATE_MAIN_WINDOW"));
            mainWindow_.reset();
            return Fail();
        }
        CV_LOG(Log(), "MainWindow created\n");
        CV_LOG(Log(), "InitInstance success\n");
        return true;
    } catch (const std::bad_alloc&) {
        volume::ShowErrorMessage(Text("STR_NO_MEMORY_TO_RUN"));
        CV_LOG(Log(), "Not enough memory to run\n");
        return Fail();
    }
}

// "/DISMOUNT", "/NEW" and "/TEMP" do their work and end the process.
bool CVaultkeepApplication::RunOneShot(const CommandLine& command) {
    // /TEMP needs no window and no refusal check: it only restores the temporary paths, setting
    // code 1 when that fails.
    if (command.action == CommandSwitch::kTemp) {
        if (!RestoreTempPaths(programFolder_)) exitCode_ = 1;
        return false;
    }
    if (command.action == CommandSwitch::kDismount) {
        CV_LOG(Log(), "CommandLine: '%s', tail: '%s'\n", command.text.c_str(), command.argument.c_str());
    }
    // The refusal check is told whether a display exists; an empty string means the command may go
    // on.
    if (const std::string refusal = OneShotRefusal(command, volume::HasDisplay()); !refusal.empty()) {
        return Refuse(refusal, !command.error.empty());
    }
    if (command.action == CommandSwitch::kNew) {
        CV_LOG(Log(), "Disk creation wanted by ShellExt in folder: %s\n", command.argument.c_str());
        // The creation wizard runs only when the widget application can be made.
        if (EnsureApplication()) operations_->RunCreateWizard(command.argument);
        return false;
    }
    // What is left is /DISMOUNT: the facade checks the mount point before anything is shown.
    if (const std::string refusal = DismountRefusal(*drives_, command.argument); !refusal.empty()) {
        return Refuse(refusal, false);
    }
    CV_LOG(Log(), "Disk dismount wanted by ShellExt: '%s'\n", command.argument.c_str());
    // The dismount may ask the user through the unmount question, so it needs the widget
    // application. Having no display and a failed dismount both end in the same refusal, with code
    // 1.
    if (!EnsureApplication() || !drives_->UnmountMountPointWithQuestion(command.argument, true)) {
        return Refuse("the disk on " + command.argument + " was not dismounted", false);
    }
    // Success still returns false: a one-shot run never reaches the event loop.
    return false;
}

// A second start: "/SETUP" asks the first instance for its setup once it
// is ready (or after 6 s); a plain start (the user starting the program
// again) brings the first instance's control panel forward the same way;
// anything else is this process's own to do.
bool CVaultkeepApplication::HandOver(const CommandLine& command) {
    // Sent also when the wait timed out: the first instance may be slow.
    const auto sendWhenReady = [this](const HubMessageRecord& request, const char* what) {
        // The result of the wait is ignored, so at most 6 s pass before sending.
        singleInstanceEvent_->Wait(kReadyWaitMs);
        if (!SendHubMessage(request, nullptr, kReplyMs)) {
            CV_LOG(Log(), "The running instance did not take the %s\n", what);
        }
    };
    if (command.action == CommandSwitch::kSetup) {
        sendWhenReady({WM_SETUP_REQUEST, 0, 0}, "setup request");
        CV_LOG(Log(), "Queried key setup executed, exitting\n");
        return false;
    }
    // An empty command line is the user starting the program again. Any other text is handled by
    // this process's own operations, which need the widget application.
    if (command.text.empty()) {
        sendWhenReady({WM_COMMAND, kCommandShow, 0}, "request to show its control panel");
    } else if (EnsureApplication()) {
        operations_->ProcessCommandLine(command.text);
    }
    CV_LOG(Log(), "Another instance was detected and activated.\n");
    // Waits for the desktop notices this process started, before it ends.
    drives_->WaitShellUpdates();
    return false;
}

// A process that never made the widget application returns 0 without an event loop; the exit code
// comes from ExitInstance.
int CVaultkeepApplication::Run() { return application_ ? application_->exec() : 0; }

int CVaultkeepApplication::ExitInstance() {
    CV_LOG(Log(), "Waiting for pending shell updates...\n");
    if (drives_) drives_->WaitShellUpdates();
    // Joins unmount retry workers still running before the objects are destroyed.
    UnmountRetryWorker::JoinLeftBehind();
    CV_LOG(Log(), "Exitting instance...\n");
    return exitCode_;
}

}  // namespace cv::hub
