#pragma once
// LogonUser for the record: a PAM transaction (authenticate, then account)
// on the service "cryvane-verify", answering its password prompt with the
// record's password. The logon module skips itself in that service.
namespace cv::logon {

// 0 (PAM_SUCCESS) when the system accepts the user and password, else the
// PAM error of the step that refused.
int VerifyLogon(const char* user, const char* password);

}  // namespace cv::logon
