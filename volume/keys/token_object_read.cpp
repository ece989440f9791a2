// The electronic key: one named object of exactly 64 bytes on the one token
// present in the configured token plug-in.
#include <string>
#include <vector>

#include "volume/helpers/program_context.h"
#include "volume/keys/key_build.h"
#include "volume/keys/key_sources.h"
#include "volume/keys/token_api.h"
#include "volume/settings/settings_store.h"

namespace cv::volume {
namespace {

// Exactly one token present, selected, the PIN entered when given, and the
// object read whole into the 64 bytes.
bool ReadFromOpenDevice(const TokenApi& api, CvfobHandle handle, const char* objectName, const char* pin,
                        void* owner, uint32_t tokenFlags, uint8_t* key) {
    CvtName token{};
    int count = 0, total = 0;
    if (api.GetTokens(handle, owner, &token, sizeof token, &count, &total, tokenFlags) != CVT_OK || count != 1 ||
        total != 1) {
        return false;
    }
    token.name[sizeof token.name - 1] = '\0';
    if (api.SelectToken(handle, token.name) != CVT_OK) return false;
    if (pin != nullptr && *pin != '\0' && api.EnterPIN(handle, pin) != CVT_OK) return false;
    int size = 0;
    return api.ReadObject(handle, owner, objectName, key, int(kKeyPartSize), &size, nullptr, tokenFlags) == CVT_OK &&
           size == int(kKeyPartSize);
}

}  // namespace

uint32_t ReadTokenObject(const char* objectName, const char* pin, void* owner, uint32_t tokenFlags, uint8_t* key) {
    std::string plugin;
    std::vector<uint8_t> settings;
    GetKeyPathSettings(plugin, settings);
    const TokenApi* api = GetTokenApi();
    CvfobHandle handle = nullptr;
    if (api == nullptr || api->OpenDevice(&handle, owner, plugin.c_str(), settings.data(), int(settings.size()),
                                          tokenFlags) != CVT_OK ||
        handle == nullptr) {
        CV_LOG(ProgramLogger(), "ELKEY Error\n");
        return kKeyBuildTokenFailed;
    }
    const bool read = ReadFromOpenDevice(*api, handle, objectName, pin, owner, tokenFlags, key);
    api->CloseDevice(handle);
    return read ? kKeyBuildOk : kKeyBuildTokenFailed;
}

}  // namespace cv::volume
