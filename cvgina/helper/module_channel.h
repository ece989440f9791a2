#pragma once
// ginahelper's side of its socket to the logon module: PIN requests and error
// texts go to the module's PAM conversation, and the result ends the talk.
#include <cstdint>

#include "cvgina/logon_record.h"
#include "cvgina/wiped_buffer.h"

namespace cv::logon {

class ModuleChannel {
public:
    explicit ModuleChannel(int fd) : fd_(fd) {}

    // The PIN typed (UTF-8, NUL-terminated, locked); empty when refused or
    // when the module is gone.
    WipedBuffer AskPin(bool retry) const;
    void ShowError(const char* englishText) const;
    void SendVerified(const LogonCredentials& credentials) const;
    void SendFailed() const;

private:
    int fd_;
};

}  // namespace cv::logon
