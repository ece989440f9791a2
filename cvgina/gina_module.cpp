// gina.so: the logon module as a PAM module. pam_sm_authenticate plays
// Winlogon's logged-out request (logon) and, with the argument "unlock", the
// locked-workstation request: the credential record on the user's token,
// read and checked by ginahelper, logs the PAM user on or unlocks their
// session. Every other PAM call, and every case the module does not take,
// answers PAM_IGNORE, so the rest of the stack (the password prompt) runs.
#include <dlfcn.h>
#include <security/pam_modules.h>

#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

#include "cvgina/gina_switch.h"
#include "cvgina/helper_protocol.h"
#include "cvgina/helper_session.h"
#include "cvgina/logon_decision.h"
#include "cvgina/noncrypted_logger.h"
#include "cvgina/pam_conversation.h"
#include "cvgina/trusted_file.h"

// Default visibility keeps these symbols findable by the PAM library even when the module is built
// with hidden visibility.
#define GINA_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using namespace cv::logon;

// Finds the module's own file through the address of one of its functions, so the path is where
// PAM really loaded it from; a failure gives an empty path.
std::filesystem::path OwnPath() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&OwnPath), &info) == 0 || info.dli_fname == nullptr) return {};
    std::error_code ec;
    return std::filesystem::weakly_canonical(info.dli_fname, ec);
}

bool HasArgument(int argc, const char** argv, std::string_view wanted) {
    for (int i = 0; i < argc; ++i) {
        // Null entries are skipped, and only a whole argument matches, so "unlock=1" does not
        // count.
        if (argv[i] != nullptr && wanted == argv[i]) return true;
    }
    return false;
}

std::string PamItem(pam_handle_t* pamh, int type) {
    const void* item = nullptr;
    // A failed lookup and a missing item both read as an empty string, which the callers treat as
    // absent.
    return pam_get_item(pamh, type, &item) == PAM_SUCCESS && item != nullptr ? static_cast<const char*>(item) : "";
}

// Whether "GinaDLL" switches this very module on.
bool OwnGinaRegistered(CNonCryptedLogger& log, const std::filesystem::path& self) {
    std::string registered;
    // Only the exact module now running, compared by SameModulePath, counts as switched on, so a
    // copy of the module elsewhere does nothing.
    if (ReadGinaDll(registered) != 0) {
        CV_NCLOG(log, 0, "GinaDLL is not set; the logon module is not switched on\n");
        return false;
    }
    if (!SameModulePath(registered, self)) {
        CV_NCLOG(log, 0, "GinaDLL names another module: %s\n", registered.c_str());
        return false;
    }
    return true;
}

// Runs the helper beside the module when its file may be trusted.
KeyResult ReadKey(CNonCryptedLogger& log, const std::filesystem::path& self, const PamConversation& conversation,
                  LogonCredentials& credentials) {
    // The helper must lie in the module's own folder and pass the trust check; a refusal is a
    // plain failure, not OtherUser.
    const std::filesystem::path helper = self.parent_path() / kHelperFile;
    std::string why;
    if (!IsTrustedFile(helper, why)) {
        CV_NCLOG(log, 0, "Refusing to run the token helper: %s\n", why.c_str());
        return KeyResult::Failed;
    }
    return RunHelper(helper, conversation, log, credentials) ? KeyResult::Success : KeyResult::Failed;
}

KeyResult CheckLogonUser(pam_handle_t* pamh, CNonCryptedLogger& log, const LogonCredentials& credentials) {
    const std::string user = PamItem(pamh, PAM_USER);
    // With no user named yet, the key's user becomes the PAM user; a user already named must match
    // the key exactly.
    if (user.empty()) {
        if (pam_set_item(pamh, PAM_USER, credentials.User()) != PAM_SUCCESS) return KeyResult::Failed;
    } else if (user != credentials.User()) {
        CV_NCLOG(log, 0, "The key holds the logon of (%s), not of (%s)\n", credentials.User(), user.c_str());
        return KeyResult::Failed;
    }
    return KeyResult::Success;
}

KeyResult CheckUnlockUser(pam_handle_t* pamh, CNonCryptedLogger& log, const PamConversation& conversation,
                          const LogonCredentials& credentials) {
    const std::string owner = PamItem(pamh, PAM_USER);
    // These cases answer OtherUser rather than Failed, so the failure logging below is skipped for
    // them.
    if (owner.empty()) {
        CV_NCLOG(log, 0, "Previous SID was not saved!\n");
        return KeyResult::OtherUser;
    }
    if (owner == credentials.User()) {
        CV_NCLOG(log, 0, "User is equal to the console owner; unlocking console\n");
        return KeyResult::Success;
    }
    conversation.ShowError("You may not unlock this console!");
    conversation.ShowError(kRecordWrongText);
    CV_NCLOG(log, 0, "Incorrect user is trying to unlock console.\n");
    return KeyResult::OtherUser;
}

int Authenticate(pam_handle_t* pamh, LogonRequest request, CNonCryptedLogger& log) {
    const bool unlock = request == LogonRequest::Unlock;
    CV_NCLOG(log, 0, unlock ? "Unlock console requested\n" : "Logon requested\n");
    CV_NCLOG(log, 0, "Reading settings...\n");
    const LogonSettings settings = ReadSettings(log);
    const std::filesystem::path self = OwnPath();
    // Because of the short-circuit, OwnGinaRegistered runs only when Enabled is nonzero, so a
    // disabled module logs nothing about GinaDLL.
    switch (CheckGate(settings, settings.Enabled != 0 && OwnGinaRegistered(log, self))) {
        case Gate::Disabled: CV_NCLOG(log, 0, "Electronic token logon option is disabled\n"); return PAM_IGNORE;
        case Gate::ForeignGina: return PAM_IGNORE;
        case Gate::Act: break;
    }
    const PamConversation conversation(pamh);
    LogonCredentials credentials;
    KeyResult result = ReadKey(log, self, conversation, credentials);
    if (result == KeyResult::Success) {
        result =
            unlock ? CheckUnlockUser(pamh, log, conversation, credentials) : CheckLogonUser(pamh, log, credentials);
    }
    // The record's password becomes the PAM token for later modules; if it cannot be set, the
    // whole attempt counts as failed.
    if (result == KeyResult::Success && pam_set_item(pamh, PAM_AUTHTOK, credentials.Password()) != PAM_SUCCESS) {
        result = KeyResult::Failed;
    }
    if (result == KeyResult::Success) {
        CV_NCLOG(log, 0,
                 unlock ? "Successfully unlocked through electronic key\n"
                        : "Successfully logged on through electronic key\n");
    } else if (result == KeyResult::Failed) {
        CV_NCLOG(log, 0, "Logging on through electronic key failed\n");
        // The Require setting only adds a log line here; the answer itself comes from
        // PamResultFor.
        if ((unlock ? settings.RequireKeyUnlock : settings.RequireKeyLogon) != 0) {
            CV_NCLOG(log, 0, "User is forced to use electronic key by administrator\n");
        }
    }
    return PamResultFor(request, settings, result);
}

}  // namespace

GINA_EXPORT int pam_sm_authenticate(pam_handle_t* pamh, int /*flags*/, int argc, const char** argv) {
    // The kVerifyService service is left to the rest of the stack before anything is logged or
    // read.
    if (PamItem(pamh, PAM_SERVICE) == kVerifyService) return PAM_IGNORE;
    try {
        CNonCryptedLogger log;
        // The logger is set up inside the try, so an exception while configuring it also ends in
        // PAM_IGNORE.
        log.Configure(cv::reg::Hive::LocalMachine, kGatemereLoggingKey, "GINA");
        return Authenticate(pamh, HasArgument(argc, argv, "unlock") ? LogonRequest::Unlock : LogonRequest::Logon, log);
    } catch (const std::exception&) {
        // Nothing of ours may take the login program down; the stack goes on.
        return PAM_IGNORE;
    }
}

// The rest of the stack belongs to the system's own modules.
GINA_EXPORT int pam_sm_setcred(pam_handle_t*, int, int, const char**) { return PAM_IGNORE; }
GINA_EXPORT int pam_sm_acct_mgmt(pam_handle_t*, int, int, const char**) { return PAM_IGNORE; }
GINA_EXPORT int pam_sm_open_session(pam_handle_t*, int, int, const char**) { return PAM_IGNORE; }
GINA_EXPORT int pam_sm_close_session(pam_handle_t*, int, int, const char**) { return PAM_IGNORE; }
GINA_EXPORT int pam_sm_chauthtok(pam_handle_t*, int, int, const char**) { return PAM_IGNORE; }
