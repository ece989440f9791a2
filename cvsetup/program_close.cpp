// Finding the programs' sockets without following what a user placed there,
// and asking the programs to close.
#include "cvsetup/program_close.h"

#include <endian.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/base/hub_socket.h"
#include "platform/base/state_root.h"
#include "platform/base/unique_fd.h"

namespace cv::setup {
namespace {

// A connection to the program's socket in a user's run folder. The folder
// and the socket belong to that user, so neither is followed as a link: the
// socket is opened as a path descriptor and connected to through /proc.
UniqueFd ConnectProgram(const std::filesystem::path& socketPath) {
    const UniqueFd folder(::open(socketPath.parent_path().c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid()) return {};
    const UniqueFd node(::openat(folder.get(), socketPath.filename().c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (!node.valid() || ::fstat(node.get(), &status) != 0 || !S_ISSOCK(status.st_mode)) return {};
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "/proc/self/fd/%d", node.get());
    UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()) return {};
    // A program that does not accept fills its queue: it is still there.
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EAGAIN &&
        errno != EINPROGRESS) {
        return {};
    }
    return fd;
}

bool ProgramRuns(const std::filesystem::path& socketPath) { return ConnectProgram(socketPath).valid(); }

void PostCloseRequest(const std::filesystem::path& socketPath) {
    const UniqueFd fd = ConnectProgram(socketPath);
    if (!fd.valid()) return;
    const uint32_t record[3] = {htole32(kHubControlRequest), 0, htole32(kHubCloseWhenIdle)};
    // Posted, not sent: a program that never reads does not hold the installer.
    (void)::send(fd.get(), record, sizeof record, MSG_DONTWAIT | MSG_NOSIGNAL);
}

// The users that may run one: root, and every user with a runtime folder.
std::vector<uid_t> CandidateUsers() {
    std::vector<uid_t> users{0};
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(StatePath("run/user"), error)) {
        const std::string name = entry.path().filename().string();
        char* end = nullptr;
        const unsigned long uid = std::strtoul(name.c_str(), &end, 10);
        if (!name.empty() && *end == '\0' && name.front() != '0' && uid <= UINT32_MAX - 1) users.push_back(uid_t(uid));
    }
    return users;
}

}  // namespace

std::vector<std::filesystem::path> FindRunningPrograms() {
    std::vector<std::filesystem::path> programs;
    for (const uid_t uid : CandidateUsers()) {
        const std::filesystem::path socketPath = HubSocketOf(uid);
        if (ProgramRuns(socketPath)) programs.push_back(socketPath);
    }
    return programs;
}

bool CloseRunningPrograms(const Pause& pause, std::FILE* errors) {
    const std::vector<std::filesystem::path> programs = FindRunningPrograms();
    for (const auto& program : programs) PostCloseRequest(program);
    std::vector<std::filesystem::path> left = programs;
    PollUntil(
        [&] {
            std::erase_if(left, [](const std::filesystem::path& program) { return !ProgramRuns(program); });
            return left.empty();
        },
        pause);
    for (const auto& program : left) {
        std::fprintf(errors, "cvsetup: the program at %s did not close; the installation goes on\n", program.c_str());
    }
    return left.empty();
}

}  // namespace cv::setup
