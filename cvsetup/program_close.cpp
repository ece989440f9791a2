// Finding the tray sockets without following what a user placed there, and
// asking the trays to close.
#include "cvsetup/tray_close.h"

#include <endian.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/base/state_root.h"
#include "platform/base/unique_fd.h"

namespace cv::setup {
namespace {

constexpr uint32_t kCommandMessage = 0x0111;  // WM_COMMAND
constexpr uint32_t kCloseTrayCommand = 1302;

// A connection to the tray socket in a user's hub folder. The folder and the
// socket belong to that user, so neither is followed as a link: the socket
// is opened as a path descriptor and connected to through /proc.
UniqueFd ConnectTray(const std::filesystem::path& socketPath) {
    const UniqueFd folder(::open(socketPath.parent_path().c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid()) return {};
    const UniqueFd node(::openat(folder.get(), kTraySocketName, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (!node.valid() || ::fstat(node.get(), &status) != 0 || !S_ISSOCK(status.st_mode)) return {};
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "/proc/self/fd/%d", node.get());
    UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()) return {};
    // A tray that does not accept fills its queue: it is still there.
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EAGAIN &&
        errno != EINPROGRESS) {
        return {};
    }
    return fd;
}

bool TrayRuns(const std::filesystem::path& socketPath) { return ConnectTray(socketPath).valid(); }

void PostCloseCommand(const std::filesystem::path& socketPath) {
    const UniqueFd fd = ConnectTray(socketPath);
    if (!fd.valid()) return;
    const uint32_t record[3] = {htole32(kCommandMessage), htole32(kCloseTrayCommand), 0};
    // Posted, not sent: a tray that never reads does not hold the installer.
    (void)::send(fd.get(), record, sizeof record, MSG_DONTWAIT | MSG_NOSIGNAL);
}

}  // namespace

std::vector<std::filesystem::path> FindTrays() {
    std::vector<std::filesystem::path> trays;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(StatePath("run/cryvane/hub"), error)) {
        const std::filesystem::path socketPath = entry.path() / kTraySocketName;
        if (TrayRuns(socketPath)) trays.push_back(socketPath);
    }
    return trays;
}

bool CloseTrays(const Pause& pause, std::FILE* errors) {
    const std::vector<std::filesystem::path> trays = FindTrays();
    for (const auto& tray : trays) PostCloseCommand(tray);
    std::vector<std::filesystem::path> left = trays;
    PollUntil(
        [&] {
            std::erase_if(left, [](const std::filesystem::path& tray) { return !TrayRuns(tray); });
            return left.empty();
        },
        pause);
    for (const auto& tray : left) {
        std::fprintf(errors, "cvsetup: the tray at %s did not close; the installation goes on\n", tray.c_str());
    }
    return left.empty();
}

}  // namespace cv::setup
