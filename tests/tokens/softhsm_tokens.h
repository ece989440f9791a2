#pragma once
// SoftHSM2 for the token tests: a configuration and token folder of the
// test's own under its state root, named by SOFTHSM2_CONF for this process
// and every process it starts; tokens made with softhsm2-util; what the
// module holds read back with the tests' raw reader (p11raw). The tests'
// shim module (p11shim.so) sits between the plug-in and SoftHSM2 and is
// steered through its control file.
//
// SoftHSM2's file store is not safe for two processes at once: a login
// rewrites the token's file in place, and a process that starts reading the
// folder meanwhile misses the token until it initialises the module again.
// So the processes take turns: softhsm2-util and p11raw run holding an
// exclusive lock on the file named by SoftHsmLockFile(), and the shim holds
// it through each call it passes on.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace cv::token_test {

inline constexpr const char* kSoPin = "12345678";
inline constexpr const char* kUserPin = "1234";

// The lock file beside the SoftHSM2 configuration `configuration`.
std::filesystem::path SoftHsmLockFile(const std::filesystem::path& configuration);

// The SoftHSM2 module of this machine; empty, with the reason in *why, when
// it or softhsm2-util is missing.
std::string SoftHsmModule(std::string* why);

// A data object as the module shows it.
struct RawObject {
    std::vector<uint8_t> application;
    std::vector<uint8_t> label;
    bool isPrivate = false;
    bool onToken = false;
    std::vector<uint8_t> value;
    bool operator==(const RawObject&) const = default;
    auto operator<=>(const RawObject&) const = default;
};
// "<application> <label> private|public <value>", texts where printable.
void PrintTo(const RawObject& object, std::ostream* out);

struct RawToken {
    std::string serial;
    unsigned long flags = 0;
};

class SoftHsm {
public:
    SoftHsm(const std::filesystem::path& root, const std::string& module);
    ~SoftHsm();
    SoftHsm(const SoftHsm&) = delete;
    SoftHsm& operator=(const SoftHsm&) = delete;

    const std::string& module() const { return module_; }
    // The module's path and a NUL: the plug-in settings that select the
    // module itself, nothing between. While a process has it loaded, no
    // other may change the token folder (see above): make tokens first.
    std::vector<uint8_t> ModuleSettings() const;
    // A new token in the free slot; its serial, or "" when it could not be made.
    std::string CreateToken(const std::string& label, const std::string& soPin = kSoPin,
                            const std::string& userPin = kUserPin) const;
    // The tokens as the module lists them, the free slot's blank token included.
    std::vector<RawToken> Tokens() const;
    // The data objects of a token that a session sees, logged in when a PIN
    // is given, sorted.
    std::vector<RawObject> Objects(const std::string& serial, const std::string& pin = "") const;

    // Replaces the data objects of that application and label (bytes as
    // stored) with one of the value, or only removes them when none is given.
    bool Put(const std::string& serial, const std::vector<uint8_t>& application, const std::vector<uint8_t>& label,
             bool isPrivate, const std::optional<std::vector<uint8_t>>& value) const;

private:
    // A tool's output, run holding the lock; none when it failed.
    std::optional<std::string> Locked(const std::string& command) const;
    // p11raw's output for these arguments.
    std::optional<std::string> RawRead(const std::string& arguments) const;

    std::string module_;
    std::filesystem::path lock_;
};

// SoftHSM2 with its configuration and tokens under `root`, in `softhsm`;
// false, with the reason in *why, where it is not installed.
bool StartSoftHsm(const std::filesystem::path& root, std::optional<SoftHsm>& softhsm, std::string* why);

// What a test's plug-in opens: the shim in front of SoftHSM2, or SoftHSM2's
// own module with nothing between.
enum class PluginModule { kShim, kSoftHsm };
// "Shim" or "SoftHsm2": a test parameter's name.
const char* NameOf(PluginModule module);

// The shim's control (see p11shim.cpp) in the state root, always naming the
// module behind it.
class ShimControl {
public:
    ShimControl(const std::filesystem::path& root, const std::string& target);
    // Replaces the control lines and starts the count of creates anew.
    void Set(const std::vector<std::string>& lines) const;
    // The shim's path and a NUL: the plug-in settings that select it.
    static std::vector<uint8_t> Settings();
    // The settings that select `module`: the shim's, or SoftHSM2's own.
    static std::vector<uint8_t> SettingsFor(PluginModule module, const SoftHsm& softhsm);

private:
    std::filesystem::path folder_;
    std::string target_;
};

// Bytes of a text, and a text of bytes.
std::vector<uint8_t> BytesOf(const std::string& text);
std::vector<uint8_t> FromHex(const std::string& hex);

}  // namespace cv::token_test
