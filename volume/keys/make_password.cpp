// MakePassword: the key dialogs' way to key material.
#include <bit>

#include "volume/helpers/message_boxes.h"
#include "volume/helpers/program_context.h"
#include "volume/keys/key_build.h"
#include "volume/keys/secure_memory.h"
#include "volume/settings/key_mode_setting.h"
#include "platform/base/text.h"
#include "platform/memory/locked_memory.h"

namespace cv::volume {
namespace {

// The char16_t buffer is handed to KeyBuild as raw bytes, so its in-memory layout must be
// little-endian UTF-16.
static_assert(std::endian::native == std::endian::little, "passwords are used as UTF-16LE");

constexpr uint32_t kAllTokenFlags = 31;

// Null names log as "<no>"; the password itself is logged only as yes or no.
const char* Named(const char* name) { return name != nullptr ? name : "<no>"; }

// Used only for failures before KeyBuild runs: wipes all kKeyMaterialSize bytes of out and zeroes
// length and sizes, so a failed call leaves no stale material.
void Clear(uint8_t* out, uint32_t* length, KeyBuildSizes* sizes) {
    if (out != nullptr) mem::SecureWipe(out, kKeyMaterialSize);
    if (length != nullptr) *length = 0;
    if (sizes != nullptr) *sizes = KeyBuildSizes{};
}

}  // namespace

bool MakePassword(uint32_t kmode, uint8_t* out, uint32_t* length, const char* textPassword, const char* objectName,
                  const char* keyFile, bool refuseIdenticalKeys, KeyBuildSizes* sizes) {
    // A source whose mode bit is clear is dropped even when passed, so kKeyModeKeyFile alone
    // ignores a token object name.
    if (!(kmode & kKeyModePassword)) textPassword = nullptr;
    if (!(kmode & kKeyModeTokenObject)) objectName = nullptr;
    if (!(kmode & kKeyModeKeyFile)) keyFile = nullptr;
    CV_LOG(ProgramLogger(), "MakePassword(): kmode=%d, textpwd=%s, keyobj=%s, file=%s\n", int(kmode),
           textPassword != nullptr ? "yes" : "no", Named(objectName), Named(keyFile));

    // The password's UTF-16 characters never leave locked memory.
    CSecureMemory password(kMaxPasswordCharacters * sizeof(char16_t));
    if (password.data() == nullptr) {
        CV_LOG(ProgramLogger(), "KeyBuild() failed: %d\n", int(kKeyBuildNoMemory));
        Clear(out, length, sizes);
        return false;
    }
    size_t characters = 0;
    // Invalid UTF-8, or text needing more than kMaxPasswordCharacters UTF-16 units (an astral
    // character counts two), fails here.
    if (textPassword != nullptr &&
        !Utf8ToUtf16Into(textPassword, static_cast<char16_t*>(password.data()), kMaxPasswordCharacters, characters)) {
        CV_LOG(ProgramLogger(), "MakePassword(): the password is not text of at most %d characters\n",
               int(kMaxPasswordCharacters));
        Clear(out, length, sizes);
        return false;
    }
    const uint32_t flags = kKeyBuildInteractive | kKeyBuildRememberFolder |
                           (refuseIdenticalKeys ? uint32_t(kKeyBuildRefuseIdentical) : 0u);
    // An empty password gives 0 characters and passes no source; the size is in bytes, so "Q#7"
    // becomes 6.
    const uint32_t status =
        KeyBuild(out, length, characters != 0 ? password.data() : nullptr, uint32_t(characters * sizeof(char16_t)),
                 objectName, nullptr, keyFile, nullptr, kAllTokenFlags, flags, kProductName, sizes);
    // On this failure KeyBuild's outputs stay as KeyBuild left them; only its status is logged.
    if (status != kKeyBuildOk) {
        CV_LOG(ProgramLogger(), "KeyBuild() failed: %d\n", int(status));
        return false;
    }
    return true;
}

}  // namespace cv::volume
