// The programs a mounted disk carries in its start-up folder, started when
// the user asks for it: symbolic links "*.lnk" to programs, then "*.sh"
// scripts (where the disk's owner on Windows kept ".cmd" and ".bat" files),
// each detached from this program, in that folder.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/last_error.h"
#include "volume/helpers/program_context.h"
#include "client/mount/mount_library.h"

namespace cv::volume {
namespace {

namespace fs = std::filesystem;

// The entries of `folder` ending in `extension`, by name.
std::vector<fs::path> Matching(const fs::path& folder, std::string_view extension) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
        if (entry.path().extension() == extension) found.push_back(entry.path());
    }
    std::sort(found.begin(), found.end());
    return found;
}

// Starts the program in `folder`, in a session of its own, its standard
// streams on /dev/null; nothing of this process but its environment goes
// with it. Returns once it is started (or failed to).
void StartDetached(const std::vector<std::string>& arguments, const fs::path& folder) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        // The grandchild is nobody's child here: it is reaped by init.
        if (::fork() != 0) ::_exit(0);
        ::setsid();
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        const int null = ::open("/dev/null", O_RDWR);
        for (int stream = 0; stream < 3 && null >= 0; ++stream) ::dup2(null, stream);
        ::close_range(3, ~0U, 0);
        if (::chdir(folder.c_str()) == 0) ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    if (child > 0) {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

}  // namespace

void RunStartupFolder(const char* root, const char* name) {
    if (root == nullptr || name == nullptr) return;
    const fs::path folder = fs::path(root) / name;
    for (const fs::path& link : Matching(folder, ".lnk")) {
        std::error_code ec;
        if (!fs::is_symlink(link, ec)) continue;  // a link to a program, nothing else
        CV_LOG(ProgramLogger(), "Are to execute '%s' in dir '%s'\n", link.c_str(), folder.c_str());
        StartDetached({link.string()}, folder);
    }
    for (const fs::path& script : Matching(folder, ".sh")) {
        std::error_code ec;
        if (!fs::is_regular_file(script, ec)) continue;
        CV_LOG(ProgramLogger(), "Are to execute '%s' in dir '%s'\n", script.c_str(), folder.c_str());
        StartDetached({"/bin/sh", script.string()}, folder);
    }
}

}  // namespace cv::volume
