/*
 * Opens the configured token device through the token API and gives scoped access to it. KeyDevice
 * opens the device when constructed and closes it when destroyed, and SelectSingleToken must
 * succeed before objects are read or written. OpenKeyDevice reports the configured plug-in and
 * settings even when the open fails.
 */
#include "volume/keys/key_device.h"

#include "volume/settings/key_path_settings.h"

namespace cv::volume {

bool QueryKeyDevice(std::string* pluginFile, std::vector<uint8_t>* settings) {
    return GetKeyPathSettings(pluginFile, settings);
}

CvfobHandle OpenKeyDevice(void* parent, uint32_t flags, std::string* pluginFile, std::vector<uint8_t>* settings) {
    std::string plugin;
    std::vector<uint8_t> block;
    const bool configured = QueryKeyDevice(&plugin, &block);
    if (pluginFile != nullptr) *pluginFile = plugin;
    if (settings != nullptr) *settings = block;
    const TokenApi* api = GetTokenApi();
    if (!configured || api == nullptr) return nullptr;
    try {
        CvfobHandle handle = nullptr;
        // An empty settings block is passed as a null pointer with size 0.
        if (api->OpenDevice(&handle, parent, plugin.c_str(), block.empty() ? nullptr : block.data(), int(block.size()),
                            flags) != CVT_OK) {
            return nullptr;
        }
        return handle;
    } catch (...) {
        // The layer answers with statuses; anything thrown through it is a failed open.
        return nullptr;
    }
}

bool WriteObjectToSingleToken(void* parent, const char* objectName, const void* data, uint32_t size) {
    constexpr uint32_t kWriteFlags = CVFOB_OP_THREAD | CVFOB_OP_WAIT_TOKEN | CVFOB_OP_ASK_USER;
    const KeyDevice device(parent, kWriteFlags);
    return device.SelectSingleToken(parent, kWriteFlags) &&
           device.api().WriteObject(device.handle(), parent, objectName, data, int(size), 0, kWriteFlags) == CVT_OK;
}

KeyDevice::KeyDevice(void* parent, uint32_t flags) {
    handle_ = OpenKeyDevice(parent, flags, nullptr, nullptr);
    // api_ is set only when a handle is open, and the destructor uses it only then.
    if (handle_ != nullptr) api_ = GetTokenApi();
}

KeyDevice::~KeyDevice() {
    if (handle_ != nullptr) api_->CloseDevice(handle_);
}

bool KeyDevice::SelectSingleToken(void* parent, uint32_t flags) const {
    if (handle_ == nullptr) return false;
    CvtName token{};
    int count = 0;
    int total = 0;
    // Room is given for one name only, so more tokens than that, or none, fail here; the name is
    // then forced to end in a zero byte before selection.
    if (api_->GetTokens(handle_, parent, &token, int(sizeof token), &count, &total, flags) != CVT_OK || count != 1 ||
        total != 1) {
        return false;
    }
    token.name[sizeof token.name - 1] = '\0';
    return api_->SelectToken(handle_, token.name) == CVT_OK;
}

}  // namespace cv::volume
