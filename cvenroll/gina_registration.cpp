/*
 * Decides whether the machine's logon module value names this program's gina.so, and switches it
 * on or off. IsGinaEnabled compares the registered value with GinaPath. SetGinaEnabled either
 * deletes the value only when it is ours, or test-loads the module, writes the value and then runs
 * SetCadPolicy. TestGina combines IsGinaEnabled with LogonWanted to choose one of those. Failures
 * reach the user through ShowEnrollBox with translated texts, and each step is logged.
 */
#include "cvenroll/gina_registration.h"

#include <dlfcn.h>

#include <string>

#include "cvenroll/enroll_texts.h"
#include "cvgina/gina_switch.h"
#include "cvgina/logon_settings.h"
#include "cvgina/noncrypted_logger.h"
#include "platform/base/text.h"
#include "platform/base/win32_errors.h"
#include "platform/registry/registry.h"

namespace cv::enroll {

namespace {

using cv::volume::BoxButtons;
using cv::volume::BoxIcon;

// The text with its one "%s" replaced by the argument.
std::string WithArgument(const char* text, const std::string& argument) {
    std::string result = text;
    // Only the first "%s" is replaced: "Found %s" with "/a.so" gives "Found /a.so", and text
    // without it comes back unchanged.
    const size_t at = result.find("%s");
    if (at != std::string::npos) result.replace(at, 2, argument);
    return result;
}

// A failed key access or a missing "Enabled" value counts as not wanted; any nonzero value counts
// as wanted.
bool LogonWanted() {
    cv::reg::Key key;
    uint32_t enabled = 0;
    return cv::reg::Key::Create(cv::reg::Hive::LocalMachine,
                                std::string(cv::logon::kGatemereKey) + "\\" + cv::logon::kLogonSubkey,
                                key) == cv::win32::kSuccess &&
           key.GetDword("Enabled", enabled) == cv::win32::kSuccess && enabled != 0;
}

}  // namespace

GinaRegistration::GinaRegistration(CNonCryptedLogger& log, std::filesystem::path folder)
    : log_(log), folder_(std::move(folder)) {}

std::filesystem::path GinaRegistration::GinaPath() const {
    CV_NCLOG(log_, 0, "Building GINA path...\n");
    // An empty or relative folder yields an empty path, which every caller treats as an internal
    // error.
    if (folder_.empty() || !folder_.is_absolute()) {
        CV_NCLOG(log_, 0, "No slash found!\n");
        return {};
    }
    return folder_ / cv::logon::kGinaFile;
}

bool GinaRegistration::IsGinaEnabled(bool warn) const {
    CV_NCLOG(log_, 0, "Checking if GINA is enabled...\n");
    std::string registered;
    // A read failure returns false without a box, even when warn is set.
    if (cv::logon::ReadGinaDll(registered) != cv::win32::kSuccess) {
        CV_NCLOG(log_, 0, "Failed to read GINA path registry\n");
        return false;
    }
    const std::filesystem::path gina = GinaPath();
    if (gina.empty()) {
        CV_NCLOG(log_, 0, "Failed to build GINA path\n");
        // This box is shown whether or not warn is set.
        ShowEnrollBox(EnrollText("MSG_INTERNALERROR"), "MSG_ERROR", BoxIcon::kError);
        return false;
    }
    if (cv::logon::SameModulePath(registered, gina)) {
        CV_NCLOG(log_, 0, "Gina is enabled\n");
        return true;
    }
    CV_NCLOG(log_, 0, "Another gina is enabled: %s\n", registered.c_str());
    if (warn) {
        ShowEnrollBox(WithArgument(EnrollText("MSG_ANOTHERGINA"), registered), "MSG_WARNING", BoxIcon::kWarning);
        CV_NCLOG(log_, 0, "Another GINA detected: %s\n", registered.c_str());
    }
    return false;
}

bool GinaRegistration::SetGinaEnabled(bool enable, bool logonWanted) const {
    if (!enable) {
        CV_NCLOG(log_, 0, "Disabling GINA...\n");
        // Another module's value is left in place; only our own registration is deleted.
        if (!IsGinaEnabled(false)) {
            CV_NCLOG(log_, 0, "GINA is not enabled or another GINA is present; exitting\n");
            return false;
        }
        cv::reg::Key winlogon;
        const bool deleted =
            cv::reg::Key::Open(cv::reg::Hive::LocalMachine, cv::logon::kWinlogonKey, winlogon) == cv::win32::kSuccess &&
            winlogon.DeleteValue(cv::logon::kGinaValue) == cv::win32::kSuccess;
        // False when either opening the key or deleting the value failed; the log records the
        // outcome but not which step failed.
        CV_NCLOG(log_, 0, deleted ? "Succeeded\n" : "Failed\n");
        return deleted;
    }
    CV_NCLOG(log_, 0, "Enabling GINA...\n");
    const std::filesystem::path gina = GinaPath();
    if (gina.empty()) {
        CV_NCLOG(log_, 0, "Failed to build GINA path\n");
        ShowEnrollBox(EnrollText("MSG_INTERNALERROR"), "MSG_ERROR", BoxIcon::kError);
        return false;
    }
    // RTLD_NOW resolves every symbol at once, so a module with unresolved dependencies fails here
    // rather than later; the handle is closed right away.
    void* module = ::dlopen(gina.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        CV_NCLOG(log_, 0, "GINA.DLL is not found or corrupt\n");
        ShowEnrollBox(EnrollText("MSG_GINACORRUPTED"), "MSG_ERROR", BoxIcon::kError);
        return false;
    }
    ::dlclose(module);
    cv::reg::Key winlogon;
    if (cv::reg::Key::Create(cv::reg::Hive::LocalMachine, cv::logon::kWinlogonKey, winlogon) != cv::win32::kSuccess) {
        CV_NCLOG(log_, 0, "Failed to open registry key\n");
        ShowEnrollBox(EnrollText("MSG_REGWRITEFAILED"), "MSG_ERROR", BoxIcon::kError);
        return false;
    }
    if (winlogon.SetString(cv::logon::kGinaValue, gina.string()) != cv::win32::kSuccess) {
        CV_NCLOG(log_, 0, "Failed to write to registry\n");
        ShowEnrollBox(EnrollText("MSG_REGWRITEFAILED"), "MSG_ERROR", BoxIcon::kError);
        return false;
    }
    // Runs only after the value was written, so a failed write never asks about the policy.
    SetCadPolicy();
    CV_NCLOG(log_, 0, "Succeeded\n");
    if (logonWanted) ShowEnrollBox(EnrollText("MSG_LOGONENABLED"), "MSG_SUCCESS", BoxIcon::kInformation);
    return true;
}

void GinaRegistration::SetCadPolicy() const {
    cv::reg::Key policy;
    if (cv::reg::Key::Open(cv::reg::Hive::LocalMachine, kPolicyKey, policy) != cv::win32::kSuccess) {
        CV_NCLOG(log_, 0, "Failed to open system policy key. It seems there're no policies (or no access)\n");
        return;
    }
    const auto requireCad = [&] {
        CV_NCLOG(log_, 0, policy.SetDword("disablecad", 0) == cv::win32::kSuccess ? "Succeeded\n" : "Failed\n");
    };
    uint32_t value = 0;
    // A missing value is written as 0 without asking. Only an existing 1 leads to the question,
    // and any other value is left as it is.
    if (policy.GetDword("disablecad", value) != cv::win32::kSuccess) {
        CV_NCLOG(log_, 0, "Failed to read disablecad value. It seems that it's not set\n");
        CV_NCLOG(log_, 0, "Writing value of 0...\n");
        requireCad();
        return;
    }
    if (value != 1) return;
    CV_NCLOG(log_, 0, "Currently Ctrl-Alt-Del is not required, ask user whether to set it\n");
    if (ShowEnrollBox(EnrollText("MSG_CADREQUIRED"), "MSG_WARNING", BoxIcon::kWarning, BoxButtons::kYesNo) ==
        cv::volume::kIdYes) {
        CV_NCLOG(log_, 0, "Enabling requiring CAD...\n");
        requireCad();
    }
}

void GinaRegistration::TestGina() const {
    CV_NCLOG(log_, 0, "Testing if GINA should be enabled\n");
    // The temporary disk comes with each user's own session-start entry, so
    // only the token logon needs the module here.
    const bool enabled = IsGinaEnabled(false);
    // Enabled and not wanted disables; not enabled and wanted enables and shows the success box;
    // both true or both false leave the value alone.
    const bool logonWanted = LogonWanted();
    CV_NCLOG(log_, 0, "Gina was enabled: %c\n", enabled ? '+' : '-');
    CV_NCLOG(log_, 0, "Logon was enabled: %c\n", logonWanted ? '+' : '-');
    if (enabled && !logonWanted) {
        CV_NCLOG(log_, 0, "GINA is not needed anymore; disabling it\n");
        SetGinaEnabled(false, false);
    } else if (!enabled && logonWanted) {
        CV_NCLOG(log_, 0, "GINA is now needed; enabling it\n");
        SetGinaEnabled(true, logonWanted);
    } else {
        CV_NCLOG(log_, 0, "No actions regarding GINA will be taken\n");
    }
}

}  // namespace cv::enroll
