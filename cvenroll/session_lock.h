#pragma once
// Locking the user's session for Autolock: logind's LockSession on the
// system bus, as "loginctl lock-session" asks it.
namespace cv::enroll {

// Locks the calling user's session ($XDG_SESSION_ID, else the one logind
// finds for this process); whether logind took the request.
bool LockSession();

}  // namespace cv::enroll
