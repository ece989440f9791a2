#pragma once
// A logon module installation for the PAM tests: the token layer's test
// installation (libcvfob.so, the stub plug-in as "stub.so") with gina.so and
// ginahelper beside it, the logon options and switch in the machine hive,
// and PAM service files in <root>/pam.d for pam_wrapper: "cryvane-login"
// (the module, then pam_matrix with a password file in place of pam_unix),
// "cryvane-unlock" (the same with "unlock") and "cryvane-verify".
#include <filesystem>
#include <string>
#include <vector>

#include "cvgina/logon_settings.h"
#include "tests/tokens/token_installation.h"

namespace cv::logon_test {

// The token's user PIN: a text no timestamp or number in a log can hold.
inline constexpr const char* kTokenPin = "pin-Qx7";

// What a PAM client printed and how it ended.
struct PamRun {
    int exitCode = -1;
    std::string output;
    bool succeeded() const { return exitCode == 0; }
};

class LogonStack {
public:
    LogonStack();

    // Whether everything needed is here; the reason when not.
    bool Ready(std::string& why) const;

    const std::filesystem::path& root() const { return install_.root(); }
    const std::filesystem::path& folder() const { return install_.folder(); }
    cv::token_test::TokenInstallation& install() { return install_; }

    void Settings(const cv::logon::LogonSettings& settings) const;
    // The token device of the logon: a plug-in of the built installation's
    // Tokens/ with these settings, in place of the stub.
    void UsePlugin(const std::string& plugin, const std::vector<uint8_t>& settings) const;
    // "GinaDLL": the module of the installation, or any other path.
    void SwitchTo(const std::filesystem::path& module) const;
    // The stub's token with the record of these strings, PIN-protected or not.
    void StoreRecord(const std::string& user, const std::string& password, const std::string& domain,
                     bool pinRequired) const;
    void RemoveRecord() const;
    // The raw (unscrambled) bytes as the record.
    void StoreRawRecord(const std::string& bytes) const;
    // Service files naming this module path in place of the installation's.
    void WriteServices(const std::filesystem::path& module) const;

    // pamtester on the service for the user, the lines as its input.
    PamRun Pamtester(const std::string& service, const std::string& user, const std::string& input) const;
    // The tests' PAM client (gina_pam_client) with the same environment.
    PamRun Client(const std::string& service, const std::string& user, const std::string& input) const;
    // Any command line run the same way, in the root, the lines as its input.
    PamRun Run(const std::string& command, const std::string& input) const;
    std::string GinaLog() const;

private:
    cv::token_test::TokenInstallation install_;
};

}  // namespace cv::logon_test
