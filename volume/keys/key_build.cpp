// Key building: the three sources put together in page-locked memory.
#include "volume/keys/key_build.h"

#include <cstring>

#include "platform/memory/locked_memory.h"
#include "volume/helpers/message_boxes.h"
#include "volume/helpers/program_context.h"
#include "volume/keys/key_sources.h"
#include "volume/keys/secure_memory.h"

namespace cv::volume {
namespace {

// Used only for logging; a null name is logged as a placeholder.
const char* Named(const char* name) { return name != nullptr ? name : "<no>"; }

// Compares secrets without telling where they differ.
bool SameKey(const uint8_t* a, const uint8_t* b) {
    uint8_t difference = 0;
    for (uint32_t i = 0; i < kKeyPartSize; ++i) difference |= uint8_t(a[i] ^ b[i]);
    return difference == 0;
}

// True when any two of the present 64-byte keys match. The source counts only when it is exactly
// 64 bytes, so a password of another length is never compared.
bool IdenticalKeys(const uint8_t* source, uint32_t sourceSize, const uint8_t* token, const uint8_t* file) {
    const bool sourceKey = source != nullptr && sourceSize == kKeyPartSize;
    return (sourceKey && token != nullptr && SameKey(source, token)) ||
           (sourceKey && file != nullptr && SameKey(source, file)) ||
           (token != nullptr && file != nullptr && SameKey(token, file));
}

// No bounds check here; _KeyBuild has already checked that all parts fit in kKeyMaterialSize.
void Append(uint8_t* out, uint32_t* length, const void* part, uint32_t size) {
    std::memcpy(out + *length, part, size);
    *length += size;
}

}  // namespace

uint32_t _KeyBuild(uint8_t* out, uint32_t* length, const void* source, uint32_t sourceSize, const char* objectName,
                   const char* pin, const char* keyFile, void* owner, uint32_t tokenFlags, uint32_t buildFlags,
                   const char* caption, KeyBuildSizes* sizes) {
    // Whether there is a source, never its size: a password's length is a secret too.
    CV_LOG(ProgramLogger(), "_KeyBuild: keySrc=%s objectName=%s fileName=%s\n", sourceSize != 0 ? "yes" : "no",
           Named(objectName), Named(keyFile));
    // Empty names count as absent and a zero size drops the source pointer, so later steps need
    // only null checks.
    if (objectName != nullptr && *objectName == '\0') objectName = nullptr;
    if (keyFile != nullptr && *keyFile == '\0') keyFile = nullptr;
    if (sourceSize == 0) source = nullptr;
    if (out == nullptr || length == nullptr || (source == nullptr && sourceSize != 0)) return kKeyBuildBadSource;
    if (source == nullptr && objectName == nullptr && keyFile == nullptr) return kKeyBuildNoSource;
    // What does not fit the 512 bytes beside the token object and the key file is refused.
    const uint64_t needed = uint64_t(sourceSize) + (objectName ? kKeyPartSize : 0) + (keyFile ? kKeyPartSize : 0);
    // A 400-byte source with a token object and a key file needs 528 bytes and is refused. The sum
    // is taken in 64 bits so that a huge sourceSize cannot wrap around.
    if (needed > kKeyMaterialSize) return kKeyBuildBadSource;
    // The whole buffer is wiped before filling, which gives the zero tail the header promises.
    mem::SecureWipe(out, kKeyMaterialSize);
    *length = 0;
    if (sizes != nullptr) *sizes = KeyBuildSizes{};
    if (source != nullptr) {
        Append(out, length, source, sourceSize);
        if (sizes != nullptr) sizes->source = sourceSize;
    }

    // Both part buffers are allocated even when their source is not used, so a lack of locked
    // memory fails the build either way.
    CSecureMemory token;
    if (token.Allocate(kKeyPartSize) == nullptr) return kKeyBuildNoMemory;
    if (objectName != nullptr) {
        if (const uint32_t status = ReadTokenObject(objectName, pin, owner, tokenFlags, token.bytes());
            status != kKeyBuildOk) {
            return status;
        }
        // The token part follows the source bytes directly, with no gap.
        Append(out, length, token.data(), kKeyPartSize);
        if (sizes != nullptr) sizes->token = kKeyPartSize;
    }
    CSecureMemory file;
    if (file.Allocate(kKeyPartSize) == nullptr) return kKeyBuildNoMemory;
    if (keyFile != nullptr) {
        if (const uint32_t status = ReadKeyFile(keyFile, buildFlags, caption, file.bytes()); status != kKeyBuildOk) {
            return status;
        }
        Append(out, length, file.data(), kKeyPartSize);
        if (sizes != nullptr) sizes->keyFile = kKeyPartSize;
    }
    // Checked only after every part has been read, so the token and file reads, with their
    // dialogs, come first.
    if ((buildFlags & kKeyBuildRefuseIdentical) &&
        IdenticalKeys(static_cast<const uint8_t*>(source), sourceSize, objectName ? token.bytes() : nullptr,
                      keyFile ? file.bytes() : nullptr)) {
        ShowBox({"Electronic key and key in file are identical. Choose other keys.",
                 caption != nullptr ? caption : kProductName, BoxIcon::kError, BoxButtons::kOk});
        return kKeyBuildIdentical;
    }
    return kKeyBuildOk;
}

// Wraps _KeyBuild and, on any failure, wipes the output, length and sizes that the work may have
// left half filled.
uint32_t KeyBuild(uint8_t* out, uint32_t* length, const void* source, uint32_t sourceSize, const char* objectName,
                  const char* pin, const char* keyFile, void* owner, uint32_t tokenFlags, uint32_t buildFlags,
                  const char* caption, KeyBuildSizes* sizes) {
    const uint32_t status = _KeyBuild(out, length, source, sourceSize, objectName, pin, keyFile, owner, tokenFlags,
                                      buildFlags, caption, sizes);
    if (status != kKeyBuildOk) {
        if (out != nullptr) mem::SecureWipe(out, kKeyMaterialSize);
        if (length != nullptr) *length = 0;
        if (sizes != nullptr) *sizes = KeyBuildSizes{};
    }
    return status;
}

}  // namespace cv::volume
