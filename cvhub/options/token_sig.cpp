// Finding the token object that opens an image, one "I" object at a time.
#include "cvhub/options/token_sig.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "volume/headerfile/change_password.h"
#include "volume/helpers/program_context.h"
#include "volume/keyinput/key_objects.h"
#include "volume/keys/key_build.h"
#include "volume/keys/key_device.h"
#include "volume/keys/secure_memory.h"
#include "volume/settings/key_mode_setting.h"

namespace cv::hub {
namespace {

// The byte size of the object-name buffer; the vector of CvtName below is sized from it.
constexpr int kObjectBufferSize = 16384;

// Whether the object alone builds key material that opens the image.
bool ObjectOpensImage(const char* objectName, const char* imagePath) {
    volume::CSecureMemory key(volume::kKeyMaterialSize);
    // A failed secure allocation counts as "does not open".
    if (key.data() == nullptr) return false;
    uint32_t length = 0;
    // Builds the key material from this token object alone, in token-object mode with no password.
    if (!volume::MakePassword(volume::kKeyModeTokenObject, key.bytes(), &length, nullptr, objectName, nullptr, false,
                              nullptr)) {
        CV_LOG(volume::ProgramLogger(), "MakePassword() failed\n");
        return false;
    }
    // The image is tried with ChangePassword using the built key and no new key; only
    // kChangePasswordOk counts as opening.
    if (volume::ChangePassword(imagePath, key.data(), length, nullptr, 0, false) != volume::kChangePasswordOk) {
        CV_LOG(volume::ProgramLogger(), "QueryPassword failed.\n");
        return false;
    }
    return true;
}

}  // namespace

bool GetTokenSig(QWidget* parent, char* out, const char* imagePath) {
    CV_LOG(volume::ProgramLogger(), "GetTokenSig: fileName=%s\n", imagePath);
    // Zeroing first means every false return leaves an empty string in `out`.
    std::memset(out, 0, kTokenSigSize);
    const volume::KeyDevice device(parent, volume::kAllOperationFlags);
    if (!device.is_open()) {
        CV_LOG(volume::ProgramLogger(), "OpenDefaultToken failed\n");
        return false;
    }
    const volume::TokenApi& api = device.api();
    CvtName token{};
    int count = 0;
    int total = 0;
    // Anything but exactly one token, both in the returned count and in the total, ends the
    // search.
    if (api.GetTokens(device.handle(), parent, &token, int(sizeof token), &count, &total, volume::kAllOperationFlags) !=
            CVT_OK ||
        count != 1 || total != 1) {
        CV_LOG(volume::ProgramLogger(), "CvfobGetTokens failed or several tokens are connected\n");
        return false;
    }
    // Forces the token name to end inside its buffer before it is used as a C string.
    token.name[sizeof token.name - 1] = '\0';
    if (api.SelectToken(device.handle(), token.name) != CVT_OK) {
        CV_LOG(volume::ProgramLogger(), "CvfobSelectToken failed\n");
        return false;
    }
    std::vector<CvtName> objects(kObjectBufferSize / sizeof(CvtName));
    if (api.GetObjects(device.handle(), parent, objects.data(), kObjectBufferSize, &count, &total,
                       volume::kAllOperationFlags) != CVT_OK) {
        CV_LOG(volume::ProgramLogger(), "CvfobGetObjects failed\n");
        return false;
    }
    // A count of zero or less, or one larger than the buffer holds, leaves no objects to check.
    objects.resize(count > 0 && size_t(count) <= objects.size() ? size_t(count) : 0);
    for (CvtName& object : objects) {
        object.name[sizeof object.name - 1] = '\0';
        CV_LOG(volume::ProgramLogger(), "Object name: <%s>\n", object.name);
        // Only names starting with 'I' are tried as image keys.
        if (object.name[0] != 'I') {
            CV_LOG(volume::ProgramLogger(), "Not a disk key object\n");
            continue;
        }
        CV_LOG(volume::ProgramLogger(), "Disk key object. Checking...\n");
        if (!ObjectOpensImage(object.name, imagePath)) continue;
        // The first object that opens the image wins; `out` becomes, for example, "<token>:Idisk",
        // cut to at most 63 characters plus the NUL.
        std::snprintf(out, kTokenSigSize, "%s:%s", token.name, object.name);
        CV_LOG(volume::ProgramLogger(), "Returned value: <%s>\n", out);
        return true;
    }
    return false;
}

}  // namespace cv::hub
