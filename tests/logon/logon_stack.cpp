/*
 * Lays out the logon module's test installation and runs PAM clients against it under pam_wrapper.
 * The constructor copies gina.so and ginahelper beside the token layer, adds the stub plug-in with
 * a one-token script and the test PIN, and sets the log path, the options and the GinaDLL switch
 * in the machine hive. It also writes a pam_matrix password file and the three service files, and
 * each later setter rewrites one of these pieces. Run executes a shell command in the root with
 * pam_wrapper preloaded, reading input from a file and capturing stdout and stderr together;
 * Pamtester and Client are Run with fixed command lines.
 */
#include "tests/logon/logon_stack.h"

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "cvgina/gina_switch.h"
#include "cvgina/logon_record.h"
#include "platform/base/text.h"
#include "platform/registry/registry.h"
#include "volume/settings/key_path_settings.h"
#include "tests/support/build_paths.h"

namespace cv::logon_test {

namespace {

// Overwriting lets a rerun or a repeated copy replace an existing file.
void Copy(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

// StoreObject takes the record's bytes as lowercase hex.
std::string Hex(const uint8_t* data, size_t size) { return cv::LowerHex({data, size}); }

}  // namespace

LogonStack::LogonStack() {
    // The installation could not be laid out: nothing else is set up, and Ready reports why.
    if (!install_.valid()) return;
    const std::filesystem::path dist(cv::testing::DistDir());
    Copy(dist / "gina.so", folder() / "gina.so");
    Copy(dist / "ginahelper", folder() / "ginahelper");
    // The language file is copied only when the build produced it.
    if (std::filesystem::exists(dist / "Language" / "Gina.hib")) {
        Copy(dist / "Language" / "Gina.hib", folder() / "Language" / "Gina.hib");
    }
    install_.AddPlugin("stub.so");
    install_.Script("tokens T1\nstore\n");
    install_.SetStubPin(kTokenPin);
    // Zero-filled apart from the file name, with no settings, so the stub is the logon's token
    // device.
    CvtDeviceInfo device{};
    std::snprintf(device.fileName, sizeof device.fileName, "stub.so");
    cv::volume::SetKeyPathSettings(&device, nullptr, 0);

    reg::Key logging;
    // Return codes go unchecked here, so a failing registry write shows up only through the tests'
    // expectations.
    reg::Key::Create(reg::Hive::LocalMachine, cv::logon::kGatemereLoggingKey, logging);
    logging.SetString("GINA", (root() / "gina.log").string());
    cv::logon::LogonSettings settings;
    settings.Enabled = 1;
    Settings(settings);
    SwitchTo(folder() / "gina.so");

    // daemon and nobody with their passwords, for the pam_matrix fallback line of every service.
    std::ofstream(root() / "passdb") << "daemon:s3cret:cryvane-verify\nnobody:other:cryvane-verify\n";
    WriteServices(folder() / "gina.so");
}

bool LogonStack::Ready(std::string& why) const {
    if (!install_.valid()) {
        why = "the test installation could not be laid out";
        return false;
    }
    for (const char* file : {PAM_WRAPPER_LIBRARY, PAM_MATRIX_MODULE, "/usr/bin/pamtester"}) {
        if (!std::filesystem::exists(file)) {
            why = std::string(file) + " is missing (pam_wrapper and pamtester)";
            return false;
        }
    }
    return true;
}

void LogonStack::Settings(const cv::logon::LogonSettings& settings) const { cv::logon::WriteSettings(settings); }

void LogonStack::UsePlugin(const std::string& plugin, const std::vector<uint8_t>& settings) const {
    install_.AddBuiltToken(plugin);
    CvtDeviceInfo device{};
    // The plug-in name is truncated to the size of fileName if longer.
    std::snprintf(device.fileName, sizeof device.fileName, "%s", plugin.c_str());
    cv::volume::SetKeyPathSettings(&device, settings.data(), settings.size());
}

void LogonStack::SwitchTo(const std::filesystem::path& module) const {
    reg::Key winlogon;
    reg::Key::Create(reg::Hive::LocalMachine, cv::logon::kWinlogonKey, winlogon);
    winlogon.SetString(cv::logon::kGinaValue, module.string());
}

void LogonStack::StoreRecord(const std::string& user, const std::string& password, const std::string& domain,
                             bool pinRequired) const {
    WipedBuffer record;
    cv::logon::BuildLogonRecord(user, password, domain, record);
    // The object's flag word is 1 for a PIN-protected record and 0 otherwise.
    install_.StoreObject(cv::logon::kLogonObject, pinRequired ? 1 : 0, Hex(record.Data(), record.Size()));
}

void LogonStack::RemoveRecord() const {
    // Deletes the stub's stored object file directly, leaving the token itself in place.
    std::filesystem::remove(root() / "stub" / "objects" / cv::logon::kLogonObject);
}

void LogonStack::StoreRawRecord(const std::string& bytes) const {
    std::string scrambled = bytes;
    // Scrambles a copy, leaving the caller's bytes unchanged; the object is never PIN-protected.
    cv::logon::ScrambleRecord(reinterpret_cast<uint8_t*>(scrambled.data()), scrambled.size());
    install_.StoreObject(cv::logon::kLogonObject, 0,
                         Hex(reinterpret_cast<const uint8_t*>(scrambled.data()), scrambled.size()));
}

void LogonStack::WriteServices(const std::filesystem::path& module) const {
    const auto folder = root() / "pam.d";
    std::filesystem::create_directories(folder);
    const std::string matrix = std::string(PAM_MATRIX_MODULE) + " passdb=" + (root() / "passdb").string();
    // success=done ends the stack with success, auth_err=die fails it at once, and any other
    // result is ignored so that the pam_matrix lines decide.
    const std::string gina = "auth [success=done auth_err=die default=ignore] " + module.string();
    const std::string rest = "auth required " + matrix + "\naccount required " + matrix + "\n";
    std::ofstream(folder / "cryvane-login") << gina << "\n" << rest;
    std::ofstream(folder / "cryvane-unlock") << gina << " unlock\n" << rest;
    // The module's line here too: it must step aside in its own check.
    std::ofstream(folder / "cryvane-verify") << gina << "\n" << rest;
}

PamRun LogonStack::Run(const std::string& command, const std::string& input) const {
    const auto in = root() / "pam-input";
    const auto out = root() / "pam-output";
    // Truncated on each run, so no earlier input leaks into this one.
    std::ofstream(in, std::ios::trunc) << input;
    const std::string line = "cd '" + root().string() + "' && LD_PRELOAD=" + PAM_WRAPPER_LIBRARY +
                             " PAM_WRAPPER=1 PAM_WRAPPER_SERVICE_DIR='" + (root() / "pam.d").string() + "' " + command +
                             " < '" + in.string() + "' > '" + out.string() + "' 2>&1";
    const int status = std::system(line.c_str());
    PamRun run;
    // A command killed by a signal gets -1, so succeeded() is false.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream result(out);
    run.output.assign(std::istreambuf_iterator<char>(result), {});
    return run;
}

PamRun LogonStack::Pamtester(const std::string& service, const std::string& user, const std::string& input) const {
    // pamtester with -v, so its output holds the prompts and messages the tests look for.
    return Run("pamtester -v " + service + " " + user + " authenticate", input);
}

PamRun LogonStack::Client(const std::string& service, const std::string& user, const std::string& input) const {
    return Run(cv::testing::TestBinDir() + "/gina_pam_client " + service + " " + user, input);
}

std::string LogonStack::GinaLog() const {
    std::ifstream in(root() / "gina.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace cv::logon_test
