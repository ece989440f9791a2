#pragma once
// Runs part of a test as another user: a child process that drops to an
// arbitrary uid (group the same number, the supplementary groups given; no
// passwd entry needed), with a runtime folder of its own as a login would
// give it, and runs the body there.
#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <vector>

#include "tests/support/scoped_state_root.h"

namespace cvdrv::testing {

inline constexpr uid_t kNobody = 65534;

// The body's result (0..99 by convention), 100 when the child could not
// become the user, -1 when it did not exit. No runtime folder is made: the
// user has not logged in.
inline int AsUserWithoutLogin(uid_t uid, const std::function<int()>& body, const std::vector<gid_t>& groups = {}) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(100);
        ::_exit(body());
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The same for a user with a runtime folder, as their login makes it.
inline int AsUser(uid_t uid, const std::function<int()>& body, const std::vector<gid_t>& groups = {}) {
    cv::test::MakeRuntimeFolder(uid);
    return AsUserWithoutLogin(uid, body, groups);
}

}  // namespace cvdrv::testing
