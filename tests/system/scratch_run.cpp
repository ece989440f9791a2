#include "tests/system/scratch_run.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "volume/settings/settings_store.h"
#include "tests/support/build_paths.h"

namespace cv::system_test {

void ScratchUserEnvironment(const std::filesystem::path& home) {
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    for (const char* name :
         {"XDG_CACHE_HOME", "TMPDIR", "DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        ::unsetenv(name);
    }
}

uint32_t RunScratchAs(const UserPrograms& programs, uid_t uid, const std::filesystem::path& home,
                      const std::function<void()>& settings) {
    return programs.As(uid, [&]() -> uint32_t {
        ScratchUserEnvironment(home);
        settings();
        const std::string program = cv::testing::DistDir() + "/cvscratch";
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::execl(program.c_str(), "cvscratch", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return 200;
        return static_cast<uint32_t>(WEXITSTATUS(status));
    });
}

void NewTempDiskSettings(const std::filesystem::path& image, uint32_t megabytes) {
    volume::SetTemp(true);
    volume::SetTempOldDisk(0);
    volume::SetTempSize(megabytes);
    volume::SetTempFileName(image.string());
    volume::SetTempDriveFolder("T:");
    for (uint32_t i = 0; i < 5; ++i) volume::SetFolderRedirected(i, true);
}

}  // namespace cv::system_test
