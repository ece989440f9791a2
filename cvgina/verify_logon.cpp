/*
 * Checks a user name and password with PAM on kVerifyService. The conversation callback answers
 * echo-off prompts with the password. Account management runs only after a successful
 * authentication, pam_end receives the final status, and that PAM code is returned.
 */
#include "cvgina/verify_logon.h"

#include <security/pam_appl.h>

#include <cstdlib>
#include <cstring>

#include "cvgina/helper_protocol.h"

namespace cv::logon {

namespace {

// Answers every hidden prompt with the password; PAM frees the copies.
int AnswerWithPassword(int count, const pam_message** messages, pam_response** replies, void* password) {
    if (count <= 0) return PAM_CONV_ERR;
    // calloc zeroes the array, so prompts that get no answer carry a null resp and a zero retcode.
    auto* answers = static_cast<pam_response*>(std::calloc(static_cast<size_t>(count), sizeof(pam_response)));
    if (answers == nullptr) return PAM_BUF_ERR;
    for (int i = 0; i < count; ++i) {
        if (messages[i]->msg_style == PAM_PROMPT_ECHO_OFF) {
            answers[i].resp = strdup(static_cast<const char*>(password));
        }
    }
    *replies = answers;
    return PAM_SUCCESS;
}

}  // namespace

int VerifyLogon(const char* user, const char* password) {
    // appdata_ptr is a non-const void*, and the callback only reads the password through it.
    pam_conv conversation{AnswerWithPassword, const_cast<char*>(password)};
    pam_handle_t* pamh = nullptr;
    int result = pam_start(kVerifyService, user, &conversation, &pamh);
    if (result != PAM_SUCCESS) return result;
    result = pam_authenticate(pamh, PAM_SILENT);
    // Skipping the account step after a failed authentication means the returned code belongs to
    // the step that refused.
    if (result == PAM_SUCCESS) result = pam_acct_mgmt(pamh, PAM_SILENT);
    pam_end(pamh, result);
    return result;
}

}  // namespace cv::logon
