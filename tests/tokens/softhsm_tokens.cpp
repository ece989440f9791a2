/*
 * Runs SoftHSM2 for the token tests through shell commands. The constructor writes a private
 * configuration and an empty lock file, then points SOFTHSM2_CONF at it for every child process.
 * CreateToken runs softhsm2-util, while Tokens, Objects and Put run the p11raw helper; each
 * command runs under flock on that one lock file. p11raw's output is parsed as
 * whitespace-separated fields, most of them hex. ShimControl rewrites the shim's control file, and
 * the settings helpers give a NUL-terminated module path as plug-in settings.
 */
#include "tests/tokens/softhsm_tokens.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "tests/tokens/raw_client.h"
#include "tests/support/build_paths.h"

namespace cv::token_test {

namespace {

constexpr const char* kModule = "/usr/lib/softhsm/libsofthsm2.so";

// The output of a shell command; none when it did not end with 0.
std::optional<std::string> Output(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return std::nullopt;
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, got);
    const int status = ::pclose(pipe);
    // A signal or a nonzero exit both count as failure, and whatever the command printed is then
    // dropped.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return output;
}

// Wraps the text in single quotes for the shell, with each ' written as '\'' (close, escaped
// quote, reopen): it's becomes 'it'\''s'.
std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string TextOf(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace

std::vector<uint8_t> BytesOf(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

std::vector<uint8_t> FromHex(const std::string& hex) {
    std::vector<uint8_t> bytes;
    // "-" means no bytes, matching Put's field for an empty value. Digits are read in pairs and an
    // odd last digit is dropped, so "abc" gives {0xab}.
    for (size_t i = 0; hex != "-" && i + 1 < hex.size(); i += 2) {
        bytes.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

void PrintTo(const RawObject& object, std::ostream* out) {
    const auto shown = [](const std::vector<uint8_t>& bytes) {
        std::string text;
        for (uint8_t byte : bytes) {
            char escaped[8];
            // Printable ASCII appears as itself, anything else as \xNN, so 0x0A shows as \x0a.
            std::snprintf(escaped, sizeof escaped, byte >= 0x20 && byte < 0x7F ? "%c" : "\\x%02x", byte);
            text += escaped;
        }
        return text;
    };
    *out << shown(object.application) << ' ' << shown(object.label) << (object.isPrivate ? " private " : " public ")
         << (object.onToken ? "" : "session ") << shown(object.value);
}

std::string SoftHsmModule(std::string* why) {
    // softhsm2-util must be on the path, because CreateToken runs it.
    if (!Output("command -v softhsm2-util")) {
        *why = "softhsm2-util is not installed (package softhsm2)";
        return {};
    }
    if (std::filesystem::exists(kModule)) return kModule;
    // If dpkg is missing or fails, the list is empty and the search ends with the reason below.
    std::istringstream listed(Output("dpkg -L libsofthsm2 2>/dev/null").value_or(""));
    for (std::string path; std::getline(listed, path);) {
        if (path.ends_with("/libsofthsm2.so") && std::filesystem::exists(path)) return path;
    }
    *why = "the SoftHSM2 module is not installed (package libsofthsm2)";
    return {};
}

bool StartSoftHsm(const std::filesystem::path& root, std::optional<SoftHsm>& softhsm, std::string* why) {
    const std::string module = SoftHsmModule(why);
    if (module.empty()) return false;
    // The SoftHsm object is only made once a module has been found.
    softhsm.emplace(root, module);
    return true;
}

std::filesystem::path SoftHsmLockFile(const std::filesystem::path& configuration) {
    return configuration.parent_path() / "access.lock";
}

SoftHsm::SoftHsm(const std::filesystem::path& root, const std::string& module) : module_(module) {
    const auto folder = root / "softhsm";
    std::filesystem::create_directories(folder / "tokens");
    const auto configuration = folder / "softhsm2.conf";
    // The file object store keeps the tokens as files in this test's own folder.
    std::ofstream(configuration) << "directories.tokendir = " << (folder / "tokens").string() << "\n"
                                 << "objectstore.backend = file\n"
                                 << "log.level = ERROR\n";
    // Made here, readable by all: a process of another user locks it too.
    lock_ = SoftHsmLockFile(configuration);
    // Creates the lock file empty, or empties one that already exists.
    std::ofstream(lock_).close();
    ::setenv("SOFTHSM2_CONF", configuration.c_str(), 1);
}

std::optional<std::string> SoftHsm::Locked(const std::string& command) const {
    // flock takes an exclusive lock on the file by default and holds it until the command exits.
    return Output("flock " + Quoted(lock_.string()) + " " + command);
}

std::optional<std::string> SoftHsm::RawRead(const std::string& arguments) const {
    return Locked(Quoted(cv::testing::TestBinDir() + "/p11raw") + " " + Quoted(module_) + " " + arguments);
}

// Once unset, processes started later no longer find this configuration.
SoftHsm::~SoftHsm() { ::unsetenv("SOFTHSM2_CONF"); }

std::vector<uint8_t> SoftHsm::ModuleSettings() const {
    std::vector<uint8_t> settings = BytesOf(module_);
    // Plug-in settings end with a NUL.
    settings.push_back(0);
    return settings;
}

std::string SoftHsm::CreateToken(const std::string& label, const std::string& soPin, const std::string& userPin) const {
    std::vector<RawToken> before = Tokens();
    // With --free the token goes into the module's free slot. Its serial is found by comparing the
    // listing before and after, and the blank free-slot token, whose serial is empty, is skipped.
    if (!Locked("softhsm2-util --init-token --free --label " + Quoted(label) + " --so-pin " + Quoted(soPin) +
                " --pin " + Quoted(userPin))) {
        return {};
    }
    for (const RawToken& token : Tokens()) {
        const bool known =
            std::any_of(before.begin(), before.end(), [&](const RawToken& old) { return old.serial == token.serial; });
        if (!known && !token.serial.empty()) return token.serial;
    }
    return {};
}

std::vector<RawToken> SoftHsm::Tokens() const {
    std::vector<RawToken> tokens;
    std::istringstream lines(RawRead("tokens").value_or(""));
    // Each entry is a hex serial and hex flags; the serial is decoded from hex into text.
    for (std::string serial, flags; lines >> serial >> flags;) {
        tokens.push_back({TextOf(FromHex(serial)), std::stoul(flags, nullptr, 16)});
    }
    return tokens;
}

std::vector<RawObject> SoftHsm::Objects(const std::string& serial, const std::string& pin) const {
    std::vector<RawObject> objects;
    std::istringstream lines(
        RawRead("objects " + Quoted(serial) + (pin.empty() ? "" : " " + Quoted(pin))).value_or(""));
    for (std::string application, label, value;;) {
        RawObject object;
        // Each entry has hex application, hex label, 0/1 private, 0/1 on-token and hex value.
        // Reading stops at the first incomplete entry.
        if (!(lines >> application >> label >> object.isPrivate >> object.onToken >> value)) break;
        object.application = FromHex(application);
        object.label = FromHex(label);
        object.value = FromHex(value);
        objects.push_back(object);
    }
    // Sorting with RawObject's default ordering keeps comparisons independent of the module's
    // listing order.
    std::sort(objects.begin(), objects.end());
    return objects;
}

bool SoftHsm::Put(const std::string& serial, const std::vector<uint8_t>& application, const std::vector<uint8_t>& label,
                  bool isPrivate, const std::optional<std::vector<uint8_t>>& value) const {
    // Empty fields are sent as "-", which FromHex reads back as empty. A missing value is sent as
    // "none", and the PIN is always kUserPin.
    const auto field = [](const std::vector<uint8_t>& bytes) { return bytes.empty() ? "-" : Hex(bytes); };
    return RawRead("put " + Quoted(serial) + " " + kUserPin + " " + field(application) + " " + field(label) +
                   (isPrivate ? " 1 " : " 0 ") + (value ? field(*value) : "none"))
        .has_value();
}

ShimControl::ShimControl(const std::filesystem::path& root, const std::string& target)
    : folder_(root / "p11shim"), target_(target) {
    std::filesystem::create_directories(folder_);
    // The control file starts out naming only the target.
    Set({});
}

void ShimControl::Set(const std::vector<std::string>& lines) const {
    // Opening the control file truncates it, so earlier lines never survive and the target line
    // always comes first.
    std::ofstream control(folder_ / "control");
    control << "target " << target_ << "\n";
    for (const std::string& line : lines) control << line << "\n";
    // Opening creates truncates it to empty, which is what starts the count of creates anew.
    std::ofstream(folder_ / "creates").flush();
}

const char* NameOf(PluginModule module) { return module == PluginModule::kShim ? "Shim" : "SoftHsm2"; }

std::vector<uint8_t> ShimControl::SettingsFor(PluginModule module, const SoftHsm& softhsm) {
    return module == PluginModule::kShim ? Settings() : softhsm.ModuleSettings();
}

std::vector<uint8_t> ShimControl::Settings() {
    // The shim is looked up in the test binary folder.
    std::vector<uint8_t> settings = BytesOf(cv::testing::TestBinDir() + "/p11shim.so");
    settings.push_back(0);
    return settings;
}

}  // namespace cv::token_test
