// ginahelper: one token attempt of the logon module, in a process of its own
// so that no plug-in can take the login program down. Reads the credential
// record from the token, checks it and checks it with the system
// (AuthorizeByKey), talking to the module over descriptor 3.
#include <string_view>

#include "cvgina/helper/module_channel.h"
#include "cvgina/helper/read_record.h"
#include "cvgina/verify_logon.h"
#include "cvgina/helper_protocol.h"
#include "cvgina/logon_record.h"
#include "cvgina/logon_settings.h"
#include "cvgina/noncrypted_logger.h"

namespace {

using namespace cv::logon;

bool AuthorizeByKey(CNonCryptedLogger& log, const ModuleChannel& channel, LogonCredentials& credentials) {
    CV_NCLOG(log, 0, "Trying to authorize by key...\n");
    WipedBuffer record;
    if (!TryReadPassword(log, channel, record)) return false;
    ScrambleRecord(record.Data(), record.Size());
    if (!ParseLogonRecord(record.Data(), record.Size(), credentials)) {
        CV_NCLOG(log, 0, "The logon record of %d bytes is not usable\n", static_cast<int>(record.Size()));
        channel.ShowError(kRecordWrongText);
        return false;
    }
    CV_NCLOG(log, 0, "Logging user (%s) on domain (%s)...\n", credentials.User(), credentials.Domain());
    if (std::string_view(credentials.Domain()) != kLocalDomain) {
        // Only accounts of this machine log on here.
        CV_NCLOG(log, 0, "LOGON32_LOGON_INTERACTIVE\n");
        CV_NCLOG(log, 0, "Domain logon is not available\n");
        channel.ShowError(kRecordWrongText);
        return false;
    }
    CV_NCLOG(log, 0, "LOGON32_LOGON_UNLOCK\n");
    const int result = VerifyLogon(credentials.User(), credentials.Password());
    if (result != 0) {
        CV_NCLOG(log, 0, "Failed to Logon user: %d\n", result);
        channel.ShowError(kRecordWrongText);
        return false;
    }
    CV_NCLOG(log, 0, "Authorization by key succeeded\n");
    return true;
}

}  // namespace

int main() {
    CNonCryptedLogger log;
    log.Configure(cv::reg::Hive::LocalMachine, kGatemereLoggingKey, "GINA");
    const ModuleChannel channel(kHelperChannelFd);
    LogonCredentials credentials;
    if (AuthorizeByKey(log, channel, credentials)) {
        channel.SendVerified(credentials);
        return 0;
    }
    channel.SendFailed();
    return 1;
}
