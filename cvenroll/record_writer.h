#pragma once
// Writing the credential record "W0000" to the token (command 1002): the
// password is always checked with the system first ("cryvane-verify"), since
// a wrong one on the token would lock its user out where the token is
// required; the user may still write it after being warned.
#include <string>

#include "cvgina/wiped_buffer.h"

class CNonCryptedLogger;

namespace cv::enroll {

struct RecordFields {
    std::string user;
    WipedBuffer password;  // UTF-8 and its NUL, in locked memory
    const char* Password() const { return password.Empty() ? "" : reinterpret_cast<const char*>(password.Data()); }
    std::string domain;  // empty: this machine (".")
    bool requirePin = true;
};

// Shows the outcome to the user; true when the record was written.
bool WriteLogonRecord(CNonCryptedLogger& log, const RecordFields& fields, void* parent);

}  // namespace cv::enroll
