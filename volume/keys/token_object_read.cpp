// The electronic key: one named object of exactly 64 bytes on the one token
// present in the configured token plug-in.
#include "volume/helpers/program_context.h"
#include "volume/keys/key_build.h"
#include "volume/keys/key_device.h"
#include "volume/keys/key_sources.h"

namespace cv::volume {

uint32_t ReadTokenObject(const char* objectName, const char* pin, void* owner, uint32_t tokenFlags, uint8_t* key) {
    KeyDevice device(owner, tokenFlags);
    if (!device.is_open()) {
        CV_LOG(ProgramLogger(), "ELKEY Error\n");
        return kKeyBuildTokenFailed;
    }
    if (!device.SelectSingleToken(owner, tokenFlags)) return kKeyBuildTokenFailed;
    const TokenApi& api = device.api();
    if (pin != nullptr && *pin != '\0' && api.EnterPIN(device.handle(), pin) != CVT_OK) return kKeyBuildTokenFailed;
    int size = 0;
    const bool read = api.ReadObject(device.handle(), owner, objectName, key, int(kKeyPartSize), &size, nullptr,
                                     tokenFlags) == CVT_OK &&
                      size == int(kKeyPartSize);
    return read ? kKeyBuildOk : kKeyBuildTokenFailed;
}

}  // namespace cv::volume
