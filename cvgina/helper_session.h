#pragma once
// One token attempt of the logon module: ginahelper, started beside it as a
// child, does the token work and the check of the record; the module only
// carries its PIN requests and errors to the PAM conversation. A helper that
// crashes, or says nothing for 60 seconds outside a prompt, is killed and
// the attempt has failed: no plug-in or module can take the login program
// down, and nothing of the token layer is ever loaded into it.
#include <filesystem>

#include "cvgina/logon_record.h"
#include "cvgina/pam_conversation.h"

class CNonCryptedLogger;

namespace cv::logon {

inline constexpr int kHelperSilenceMs = 60 * 1000;

// True with the verified credentials; false when the attempt failed.
bool RunHelper(const std::filesystem::path& helper, const PamConversation& conversation, CNonCryptedLogger& log,
               LogonCredentials& credentials);

}  // namespace cv::logon
