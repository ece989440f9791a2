#pragma once
// The messages between the logon module and ginahelper, one a datagram on
// their socket pair (SOCK_SEQPACKET, the helper's descriptor 3). The helper
// asks for PINs and shows errors through the module's PAM conversation, and
// ends with its result. Messages holding secrets are built and read in
// locked memory only.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cvgina/logon_record.h"
#include "cvgina/wiped_buffer.h"

namespace cv::logon {

inline constexpr int kHelperChannelFd = 3;
inline constexpr const char* kHelperFile = "ginahelper";
// The service of the helper's check of a record; the module skips itself there.
inline constexpr const char* kVerifyService = "cryvane-verify";
// The largest message: a result of the largest record a token object holds.
inline constexpr size_t kMaxHelperMessage = 64 * 1024;

enum class HelperMessage : uint8_t {
    AskPin = 'P',     // helper: one byte, 0 first request, 1 after a wrong PIN
    Pin = 'N',        // module: the PIN typed (empty: refused)
    ShowError = 'E',  // helper: a text for the user (English; the module translates)
    Result = 'R',     // helper: one byte, 1 verified; then user, password, domain, each with its NUL
};

// Sends the type and payload as one datagram; false when the peer is gone.
bool SendMessage(int fd, HelperMessage type, const void* payload, size_t size);
// The result message of verified credentials, into locked memory.
bool BuildResult(const LogonCredentials& credentials, WipedBuffer& message);
// Splits a result payload; false unless it holds three strings, the first two
// not empty.
bool ParseResult(const uint8_t* payload, size_t size, LogonCredentials& out);

}  // namespace cv::logon
