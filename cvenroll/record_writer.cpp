/*
 * Writes the logon record to the token after a chain of checks, each of which ends the write with
 * a box on failure. The chain runs: a user name, the system's verdict on the password, building
 * the record, opening the token through CTokenHandle with the statically linked layer, and writing
 * the object. The record is built before the token is opened, so a build failure never opens the
 * device.
 */
#include "cvenroll/record_writer.h"

#include <security/pam_appl.h>

#include "cvenroll/enroll_texts.h"
#include "cvfob/cvfob_api.h"
#include "cvgina/cvfob_binding.h"
#include "cvgina/logon_record.h"
#include "cvgina/noncrypted_logger.h"
#include "cvgina/verify_logon.h"

namespace cv::enroll {

namespace {

using cv::volume::BoxButtons;
using cv::volume::BoxIcon;

// Every operation flag: the layer may show its PIN and confirmation dialogs.
constexpr uint32_t kAllOperations = 31;

const CvfobEntryPoints& LinkedLayer() {
    // Built once on first call; the table hands the linked layer's functions to CTokenHandle.
    static const CvfobEntryPoints calls{CvfobOpenDevice,     CvfobCloseDevice, CvfobEnterPIN,  CvfobGetObjects,
                                        CvfobGetObjectFlags, CvfobReadObject,  CvfobGetTokens, CvfobSelectToken};
    return calls;
}

// False when the user chose not to write a password the system refused.
bool CheckPassword(CNonCryptedLogger& log, const RecordFields& fields) {
    const int result = cv::logon::VerifyLogon(fields.user.c_str(), fields.Password());
    if (result == PAM_SUCCESS) {
        CV_NCLOG(log, 0, "User check succeeded\n");
        ShowEnrollBox(EnrollText("MSG_PASSWORDOK"), "MSG_OK", BoxIcon::kInformation);
        return true;
    }
    CV_NCLOG(log, 0, "User check failed\n");
    // Only a refused password or an unknown user leads to the question; any other failing result
    // lets the write go on without a box.
    if (result != PAM_AUTH_ERR && result != PAM_USER_UNKNOWN) return true;
    if (ShowEnrollBox(EnrollText("MSG_PASSWORDINV"), "MSG_AUTHFAILED", BoxIcon::kWarning, BoxButtons::kYesNo) !=
        cv::volume::kIdYes) {
        CV_NCLOG(log, 0, "User refused to continue\n");
        return false;
    }
    return true;
}

}  // namespace

bool WriteLogonRecord(CNonCryptedLogger& log, const RecordFields& fields, void* parent) {
    CV_NCLOG(log, 0, "Writing electronic key...\n");
    // Checked before the password, so no system check runs for an empty name.
    if (fields.user.empty()) {
        CV_NCLOG(log, 0, "User name is empty\n");
        ShowEnrollBox(EnrollText("MSG_FILLUSERNAME"), "MSG_ERROR", BoxIcon::kError);
        return false;
    }
    if (!CheckPassword(log, fields)) return false;
    WipedBuffer record;
    if (!cv::logon::BuildLogonRecord(fields.user, fields.Password(), fields.domain, record)) {
        CV_NCLOG(log, 0, "Failed to build the logon record\n");
        ShowEnrollBox(EnrollText("MSG_LOGONWRITEFAILED"), "MSG_ERROR", BoxIcon::kError);
        return false;
    }
    // The same parent and operation flags are passed to opening the token and to writing the
    // object.
    CTokenHandle token(LinkedLayer(), log, CTokenHandle::Opener::kEnrolment, parent, kAllOperations);
    if (token.Get() == nullptr) {
        CV_NCLOG(log, 0, "Failed to open token\n");
        ShowEnrollBox(EnrollText("MSG_CANNOTOPENTOKEN"), "MSG_ERROR", BoxIcon::kError);
        return false;
    }
    const CvtStatus status =
        CvfobWriteObject(token.Get(), parent, cv::logon::kLogonObject, record.Data(), static_cast<int>(record.Size()),
                         fields.requirePin ? CVT_OBJ_PIN_REQUIRED : 0, kAllOperations);
    if (status != CVT_OK) {
        CV_NCLOG(log, 0, "Failed to write token with status %d\n", status);
        ShowEnrollBox(EnrollText("MSG_LOGONWRITEFAILED"), "MSG_ERROR", BoxIcon::kError);
        return false;
    }
    CV_NCLOG(log, 0, "Key write succeeded\n");
    ShowEnrollBox(EnrollText("MSG_LOGONWRITEOK"), "MSG_OK", BoxIcon::kInformation);
    return true;
}

}  // namespace cv::enroll
