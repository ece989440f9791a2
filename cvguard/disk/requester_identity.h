#pragma once
// Opening files as the user who asked for a mount: the requester's uid, gid
// and groups, as the kernel reported them for the requester's connection to
// the driver (and the driver passed them on beside the request), are put on
// the calling thread (file-system ids and supplementary groups are per
// thread), so the service, running as root, opens only what that user may
// open. Nothing is looked up by process id: a process id may name another
// process by the time it is read.
#include <sys/types.h>

#include <optional>
#include <vector>

#include "cvguard/server/inverted_call_server.h"
#include "platform/base/thread_identity.h"

struct RequesterIdentity {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
};

// Whom the driver named beside the request; none when it named nobody.
std::optional<RequesterIdentity> RequesterOf(const CallContext* context);

// Puts the identity on this thread for its lifetime and restores the thread's
// own identity at the end. failed() when the thread could not take it on (a
// service not running as root can only act as itself).
class ThreadImpersonation : public cv::ThreadIdentity {
public:
    explicit ThreadImpersonation(const RequesterIdentity& identity)
        : cv::ThreadIdentity(identity.uid, identity.gid, identity.groups) {}
};
