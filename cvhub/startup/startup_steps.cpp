/*
 * Runs the start-up steps that need no display. It configures the program log and the user log
 * from the machine's logging settings and loads the language texts. It then logs the version,
 * kernel release, remote-session flag and uptime, dumps both settings hives, and reads which
 * interface generation to use. For the one-shot temporary-path switch, it stores the setting and
 * then runs the scratch program and waits for it. Each step writes through the two logger
 * accessors, so what they print follows the configuration ConfigureProgramLogs applied.
 */
#include "cvhub/startup/startup_steps.h"

#include <spawn.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "cvhub/common/program_flags.h"
#include "volume/helpers/program_context.h"
#include "volume/settings/registry_layer.h"
#include "volume/settings/settings_store.h"

// Declared so that posix_spawn can hand the child this process's environment as it is.
extern char** environ;

namespace cv::hub {
namespace {

// Short name for the program log, the logger the detailed lines of every step go to.
CLogger& Log() { return volume::ProgramLogger(); }

// Sessions reached over the network count as remote (terminal) sessions.
bool IsRemoteSession() { return std::getenv("SSH_CONNECTION") != nullptr || std::getenv("SSH_CLIENT") != nullptr; }

}  // namespace

CLogger& UserLogger() {
    // A function-local static is built on first use, and every caller gets this one instance.
    static CLogger logger;
    return logger;
}

// Reads both logs' settings from the machine hive, labels the user log and sets its detail to 0.
// It then writes four blank lines to the program log, so this run starts after a gap, and one
// start line to the user log.
void ConfigureProgramLogs() {
    CLogger& log = Log();
    log.InitFromRegistry(reg::Hive::LocalMachine, kLoggingKey, "Interface");
    CLogger& user = UserLogger();
    user.InitFromRegistry(reg::Hive::LocalMachine, kLoggingKey, "UserLog");
    user.SetLabel("cvhub");
    user.SetDetailed(0);
    for (int line = 0; line < 4; ++line) CV_LOG(log, "\n");
    CV_LOG(user, "Interface has been started\n");
}

void LoadProgramTexts(const std::filesystem::path& programFolder) {
    // Each name is joined under programFolder/Language, so a folder /opt/p loads
    // /opt/p/Language/Interface.hib and then /opt/p/Language/Dialogs.hib.
    for (const char* name : {"Interface.hib", "Dialogs.hib"}) {
        volume::ProgramTextMap().LoadFile((programFolder / "Language" / name).c_str());
    }
}

bool LogVersionAndSystem() {
    CV_LOG(Log(), "version %s build %s, Compiled on %s %s\n", kProgramVersion, kProgramBuild, __DATE__, __TIME__);
    CV_LOG(UserLogger(), "Version %s build %s\n", kProgramVersion, kProgramBuild);
    utsname system{};
    // On failure nothing about the system is logged and the caller gets false; the version lines
    // above are already written.
    if (::uname(&system) != 0) {
        CV_LOG(Log(), "Failed to obtain system version\n");
        return false;
    }
    int major = 0, minor = 0, patch = 0;
    // Reads the leading numbers of the release, and any part it cannot read stays 0. For example,
    // "6.5.0-21-generic" gives 6.5.0, and "6.5-rc1" gives 6.5.0.
    std::sscanf(system.release, "%d.%d.%d", &major, &minor, &patch);
    CV_LOG(Log(), "System version: %d.%d.%d PlatformID=%d\n", major, minor, patch, 2);
    CV_LOG(Log(), "Terminal Services/Fast User Switching environment: %s\n", IsRemoteSession() ? "Yes" : "No");
    // CLOCK_BOOTTIME counts from boot and includes time spent suspended; only whole seconds are
    // logged.
    timespec uptime{};
    ::clock_gettime(CLOCK_BOOTTIME, &uptime);
    CV_LOG(Log(), "System uptime: %llu sec\n", static_cast<unsigned long long>(uptime.tv_sec));
    return true;
}

void DumpSettings() {
    CV_LOG(Log(), "Registry dump: HKEY_LOCAL_MACHINE\n");
    Log().DumpRegistry(reg::Hive::LocalMachine, volume::kMainKey);
    CV_LOG(Log(), "Registry dump: HKEY_CURRENT_USER\n");
    Log().DumpRegistry(reg::Hive::CurrentUser, volume::kMainKey);
}

bool ChooseInterfaceGeneration() {
    // Both values are read before any write. On a first run as root, the setting is stored as
    // true, but the returned value is still the one read here.
    const bool stored = volume::HasCVNewInterface();
    const bool newInterface = volume::GetCVNewInterface();
    // Only root may change the machine's settings: others read and go on.
    if (!stored && ::geteuid() == 0) volume::SetCVNewInterface(true);
    // The program-wide flag gets the value read, whether or not anything was stored.
    SetUseNewInterface(newInterface);
    return newInterface;
}

bool RestoreTempPaths(const std::filesystem::path& programFolder) {
    CV_LOG(Log(), "Restoring temp paths...\n");
    // The setting is stored before the scratch program starts, and it stays stored even if the
    // start fails.
    volume::SetTemp(false);
    const std::string program = (programFolder / "cvscratch").string();
    // argv holds the program path as argv[0] and then the null terminator; posix_spawn takes
    // non-const pointers, hence the const_cast.
    char* arguments[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t child = -1;
    int status = 0;
    // No file actions or attributes are given, so the child inherits this process's descriptors
    // and signal settings.
    const bool ran = ::posix_spawn(&child, program.c_str(), nullptr, nullptr, arguments, environ) == 0;
    if (ran) {
        // The wait is repeated while a signal interrupts it, so the child is reaped before the
        // step goes on.
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    // Only a failed start counts as failure; the child's exit status does not change the result.
    if (!ran) {
        CV_LOG(Log(), "Failed to execute cvscratch.exe\n");
        return false;
    }
    CV_LOG(Log(), "cvscratch.exe successfully executed\n");
    CV_LOG(UserLogger(), "TEMP path restored\n");
    return true;
}

}  // namespace cv::hub
