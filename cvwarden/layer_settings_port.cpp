#include "cvwarden/layer_settings_port.h"

#include <algorithm>

#include "cvfob/cvfob_api.h"
#include "cvwarden/warden_texts.h"
#include "volume/helpers/system_error_text.h"
#include "volume/settings/key_path_settings.h"

namespace cvwarden {
namespace {

// A plug-in writes its block without knowing the buffer's size: room to spare
// keeps one that writes more than it may from writing past the buffer, and
// what it reports beyond 1024 bytes is refused by the choice.
constexpr size_t kSettingsRoom = 64 * 1024;

}  // namespace

CvtStatus LayerSettingsPort::EditSettings(const char* pluginFile, const std::vector<uint8_t>& current,
                                          std::vector<uint8_t>& edited) {
    std::vector<uint8_t> room(kSettingsRoom);
    int size = 0;
    const CvtStatus status = CvfobSettings(parent_, pluginFile, current.empty() ? nullptr : current.data(),
                                           int(current.size()), room.data(), &size);
    if (status != CVT_OK) return status;
    if (size < 0) return CVT_ERROR;
    // Never read past the room; a length beyond it is refused as too long anyway.
    edited.assign(room.begin(), room.begin() + std::min<long>(size, long(kSettingsRoom)));
    if (size_t(size) > kSettingsRoom) edited.push_back(0);
    return CVT_OK;
}

uint32_t LayerSettingsPort::Store(const CvtDeviceInfo* device, const std::vector<uint8_t>* settings) {
    return cv::volume::SetKeyPathSettings(device, settings != nullptr ? settings->data() : nullptr,
                                          settings != nullptr ? settings->size() : 0);
}

bool LayerSettingsPort::ReadStored(std::string& pluginFile, std::vector<uint8_t>& settings) {
    return cv::volume::GetKeyPathSettings(&pluginFile, &settings);
}

void LayerSettingsPort::ReportStoreFailure(uint32_t error) {
    const std::string text = cv::volume::FormatSystemErrorMessage(
        WardenText(kTextSystemError), WardenMessage(kTextSettingsNotStored), error, cv::volume::SystemErrorText(error));
    WardenBox(text, cv::volume::BoxIcon::kError);
}

}  // namespace cvwarden
