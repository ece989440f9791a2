/*
 * Handles a mount attempt that may be meant for a decoy: a file of the same name in a configured
 * folder. If the entered key opens the decoy, the decoy is mounted in the image's place.
 * Otherwise, with a destroy option set, the password minus its last three characters is taken as
 * the real one: the decoy is re-keyed to the entered key and swapped in, the key parts may be
 * overwritten with random bytes, and the decoy path may be wiped.
 */
#include "cvhub/mount/decoy_mount.h"

#include <filesystem>
#include <string_view>

#include "cvcipher/crypt_api.h"
#include "platform/base/last_error.h"
#include "volume/helpers/file_moves.h"
#include "volume/helpers/file_wipe.h"
#include "volume/helpers/message_boxes.h"
#include "volume/helpers/paths.h"
#include "volume/helpers/program_context.h"
#include "volume/headerfile/change_password.h"
#include "volume/keys/ckey_file.h"
#include "volume/keys/key_build.h"
#include "volume/keys/key_device.h"
#include "volume/keys/secure_memory.h"
#include "volume/settings/key_mode_setting.h"
#include "volume/settings/settings_store.h"

namespace cv::hub {
namespace {

constexpr size_t kDestroyedPasswordSuffix = 3;  // characters a destroying password adds to the real one
constexpr uint32_t kRandomBytes = 512;

// UTF-8 continuation bytes have the form 10xxxxxx, so counting the other bytes counts code points:
// "aé" has three bytes but two characters.
bool IsContinuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// Characters of a UTF-8 password (code points).
size_t Characters(std::string_view text) {
    size_t count = 0;
    for (const char byte : text) count += IsContinuation(byte) ? 0 : 1;
    return count;
}

// The password without its last `count` characters, in locked memory.
bool WithoutLastCharacters(std::string_view text, size_t count, volume::CSecureMemory& out) {
    // Each removal steps back over continuation bytes to a lead byte: for "abé" (bytes a b C3 A9)
    // and count 1, end stops at 2, leaving "ab".
    size_t end = text.size();
    for (size_t removed = 0; removed < count && end > 0; ++removed) {
        do {
            --end;
        } while (end > 0 && IsContinuation(text[end]));
    }
    // One byte more than the kept text is allocated, room for a terminator after it.
    if (out.Allocate(uint32_t(end + 1)) == nullptr) return false;
    std::copy(text.begin(), text.begin() + long(end), static_cast<char*>(out.data()));
    return true;
}

const char* OrNull(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

// A failed step: its error in the mount error's box.
DecoyResult Failed(uint32_t error) {
    SetLastError(error);
    volume::ShowLastErrorMessage(volume::ProgramTextMap().Get("STR_ERROR_MOUNT"));
    return DecoyResult::kFailed;
}

class DecoySteps {
public:
    DecoySteps(MountDriver& driver, const DecoyAttempt& attempt, std::string decoy)
        : driver_(driver), attempt_(attempt), decoy_(std::move(decoy)) {}

    // The entered key opens the decoy: mount it in the image's place.
    DecoyResult MountDecoy() {
        volume::MountRequest request = attempt_.request;
        // With the exchange option the two files trade places and the request keeps the image's
        // path; without it, only the request's path changes.
        if (volume::GetFalseMountExchange()) {
            if (!volume::SwapFiles(request.imagePath, decoy_)) return Failed(GetLastError());
        } else {
            request.imagePath = decoy_;
        }
        return Mount(request);
    }

    // The entered password is the real one with three characters added.
    DecoyResult Destroy() {
        volume::MountRequest request = attempt_.request;
        const volume::KeyMaterial entered = request.key;
        volume::CSecureMemory shorter;
        volume::CSecureMemory oldKey(volume::kKeyMaterialSize);
        uint32_t oldLength = 0;
        // A failure to build the supposed old key ends quietly. For example, "secretXYZ" gives
        // "secret" as the password behind oldKey.
        if (!WithoutLastCharacters(attempt_.password, kDestroyedPasswordSuffix, shorter) || oldKey.data() == nullptr ||
            !volume::MakePassword(request.keyMode, oldKey.bytes(), &oldLength, static_cast<char*>(shorter.data()),
                                  OrNull(request.tokenObject), OrNull(request.keyFile), false, nullptr)) {
            return DecoyResult::kSilent;
        }
        // The decoy is re-keyed from that old key to the entered key; if the old key does not open
        // it, nothing more happens.
        if (volume::ChangePassword(decoy_, oldKey.data(), oldLength, entered.bytes, entered.length, true) != 0) {
            return DecoyResult::kNothing;
        }
        if (!volume::SwapFiles(request.imagePath, decoy_)) return Failed(GetLastError());
        uint32_t length = 0;
        volume::CSecureMemory newKey(volume::kKeyMaterialSize);
        const uint32_t keys = volume::kKeyModeTokenObject | volume::kKeyModeKeyFile;
        if (volume::GetFalseDestroyKey() && (request.keyMode & keys)) {
            const bool written = ReplaceKeys();
            // A failed key write stops the steps unless the decoy path is also to be wiped.
            if (!written && !volume::GetFalseDestroy()) return DecoyResult::kSilent;
            // The file now at the image's path is re-keyed from the entered key to one built from
            // the same password and the newly written key parts, and it is mounted with that key.
            if (newKey.data() == nullptr ||
                !volume::MakePassword(request.keyMode, newKey.bytes(), &length, attempt_.password,
                                      OrNull(request.tokenObject), OrNull(request.keyFile), false, nullptr)) {
                return DecoyResult::kSilent;
            }
            if (volume::ChangePassword(request.imagePath, entered.bytes, entered.length, newKey.data(), length, true) !=
                0) {
                return Failed(GetLastError());
            }
            request.key = {newKey.data(), length};
        }
        if (volume::GetFalseDestroy()) {
            // The file at the decoy path, which after the swap is the one taken from the image's
            // path, is wiped; a non-zero error ends the steps with its message.
            if (const uint32_t error = volume::WipeAndDeleteFile(decoy_)) return Failed(error);
        }
        return Mount(request);
    }

private:
    // New random keys in place of the token object and the key file; false
    // when a write failed (its message shown).
    bool ReplaceKeys() {
        const volume::MountRequest& request = attempt_.request;
        // The random bytes are drawn once, and the first kKeyPartSize go to each target, so the
        // token and the key file get the same bytes.
        volume::CSecureMemory random(kRandomBytes);
        if (random.data() == nullptr ||
            Crypt_GetRandom(CRYPT_DEFAULT_PLUGIN_GUID, random.data(), kRandomBytes) != CRYPT_OK) {
            return false;
        }
        bool written = true;
        if (request.keyMode & volume::kKeyModeTokenObject) {
            if (!volume::WriteObjectToSingleToken(attempt_.parent, request.tokenObject.c_str(), random.data(),
                                                  volume::kKeyPartSize)) {
                volume::ShowErrorMessage(volume::ProgramTextMap().Get("STR_CANT_WRITE_ELKEY_DESTROY"));
                written = false;
            }
        }
        if (request.keyMode & volume::kKeyModeKeyFile) {
            volume::CKeyFile file(request.keyFile.c_str());
            if (const uint32_t status = file.Save(random.data(), volume::kKeyPartSize)) {
                volume::ShowErrorMessage(volume::ProgramTextMap().Get(
                    status == volume::kKeySaveNotReady ? "STR_DEVICE_NOT_READY" : "STR_WRITE_PROTECT_DESTROY"));
                written = false;
            }
        }
        return written;
    }

    DecoyResult Mount(const volume::MountRequest& request) {
        // Any driver status other than kDriveOk becomes kNothing, with no message here.
        return driver_.Mount(request) == volume::kDriveOk ? DecoyResult::kMounted : DecoyResult::kNothing;
    }

    MountDriver& driver_;
    const DecoyAttempt& attempt_;
    std::string decoy_;
};

}  // namespace

std::string DecoyPathOf(const std::string& imagePath) {
    const std::string folder = volume::GetFalseDir();
    if (folder.empty()) return {};
    const std::string name = std::filesystem::path(imagePath).filename().string();
    if (name.empty()) return {};
    std::string decoy = folder;
    // A slash is added only when missing: folder "/d" and image "/m/x.img" give "/d/x.img".
    if (decoy.back() != '/') decoy += '/';
    decoy += name;
    // An image in the decoy folder is no decoy of itself.
    return volume::IsSamePath(decoy, imagePath) ? std::string() : decoy;
}

DecoyResult RunDecoySteps(MountDriver& driver, const DecoyAttempt& attempt) {
    const std::string decoy = DecoyPathOf(attempt.request.imagePath);
    if (decoy.empty()) return DecoyResult::kNothing;
    DecoySteps steps(driver, attempt, decoy);
    // The decoy is mounted only when ChangePassword with the entered key and no new key returns
    // kChangePasswordOk; otherwise the destroy check follows.
    if (volume::GetFalseMount() && volume::ChangePassword(decoy, attempt.request.key.bytes, attempt.request.key.length,
                                                          nullptr, 0, false) == volume::kChangePasswordOk) {
        return steps.MountDecoy();
    }
    const bool destroying = volume::GetFalseDestroy() || volume::GetFalseDestroyKey();
    // Destroying needs password mode, key material longer than 4 bytes and more than three
    // characters: "abcd" leaves "a" as the supposed real password.
    if (destroying && (attempt.request.keyMode & volume::kKeyModePassword) && attempt.request.key.length > 4 &&
        Characters(attempt.password) > kDestroyedPasswordSuffix) {
        return steps.Destroy();
    }
    return DecoyResult::kNothing;
}

}  // namespace cv::hub
