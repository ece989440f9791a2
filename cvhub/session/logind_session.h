#pragma once
// The user's login session in logind (org.freedesktop.login1) on the system
// bus: the idle time, the lock state and the lock request of the session
// this program runs in.
#include <QString>

namespace cv::hub {

inline constexpr const char* kLogindService = "org.freedesktop.login1";
inline constexpr const char* kLogindManagerPath = "/org/freedesktop/login1";
inline constexpr const char* kLogindManagerInterface = "org.freedesktop.login1.Manager";
inline constexpr const char* kLogindSessionInterface = "org.freedesktop.login1.Session";
inline constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";

// The object path of this process's session (GetSessionByPID), or of the
// user's display session when the process belongs to none (GetSession
// "auto"); empty when logind does not answer.
QString LogindSessionPath();

}  // namespace cv::hub
