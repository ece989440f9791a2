/*
 * Reads the connecting client's pid, uid, gid and supplementary groups from the socket and fills a
 * Requester marked as user mode. If either read fails, the whole read fails and `out` is left as
 * it was.
 */
#include "cvdrv/host/peer_identity.h"

#include <sys/socket.h>

#include <cerrno>
#include <vector>

namespace cvdrv::host {

namespace {

// Starts with room for 32 groups. On ERANGE the kernel has written the needed size into `length`,
// so the vector grows to that and the call repeats. For example, 40 groups give ERANGE with 160
// bytes, then the vector resizes to 40 and the second call succeeds. A reported size no larger
// than the buffer ends the loop as a failure.
bool ReadPeerGroups(int fd, std::vector<uint32_t>& groups) {
    static_assert(sizeof(gid_t) == sizeof(uint32_t));
    groups.resize(32);
    for (;;) {
        socklen_t length = static_cast<socklen_t>(groups.size() * sizeof(uint32_t));
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &length) == 0) {
            // Shrinks the vector to the groups actually written.
            groups.resize(length / sizeof(uint32_t));
            return true;
        }
        // Too small: the kernel said how much it needs.
        if (errno != ERANGE || length <= groups.size() * sizeof(uint32_t)) return false;
        groups.resize(length / sizeof(uint32_t));
    }
}

}  // namespace

bool ReadPeerIdentity(int fd, cv::kernel::Requester& out) {
    ucred peer{};
    socklen_t length = sizeof(peer);
    std::vector<uint32_t> groups;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof(peer) ||
        !ReadPeerGroups(fd, groups)) {
        return false;
    }
    // Resets `out` so that no field of an earlier identity survives.
    out = cv::kernel::Requester{};
    out.pid = static_cast<uint32_t>(peer.pid);
    out.uid = peer.uid;
    out.gid = peer.gid;
    out.groups = std::make_shared<const std::vector<uint32_t>>(std::move(groups));
    out.mode = cv::kernel::RequestorMode::User;
    return true;
}

}  // namespace cvdrv::host
