#pragma once
// A user's runtime folder, $CRYVANE_ROOT/run/user/<uid>, which holds their
// private run folder (cv::UserRunFolder: named objects, sockets). Under the
// default state root the login manager makes /run/user/<uid> at login; under
// a state root of its own nobody would, and every program of a user but the
// one who set the root up would fail to start. The driver host, which every
// user's programs connect to, makes it for each user who connects, as the
// kernel names them (SO_PEERCRED).
#include <sys/types.h>

#include <string>

namespace cvdrv::host {

// Makes uid's runtime folder (owner uid and gid, mode 0700) when the state
// root is not "/" and uid is not root; leaves one of uid's own as it is.
// Nothing is followed: the folders are opened without following links and
// the new folder is made and given away through descriptors. A link, a
// folder "run/user" that is not root's or is open to others, or an entry at
// the name that is not uid's folder is refused: false, `why` says what.
bool MakeUserRuntimeFolder(uid_t uid, gid_t gid, std::string& why);

}  // namespace cvdrv::host
