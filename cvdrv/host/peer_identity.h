#pragma once
// Who is on the other end of a client connection, as the kernel reports it:
// pid, uid and gid (SO_PEERCRED) and the supplementary groups (SO_PEERGROUPS),
// all as they were when the client connected. Every request of the connection
// carries this identity; nothing is looked up by pid later.
#include "platform/kernel/request.h"

namespace cvdrv::host {

// False when the kernel does not tell (the connection is then refused).
bool ReadPeerIdentity(int fd, cv::kernel::Requester& out);

}  // namespace cvdrv::host
