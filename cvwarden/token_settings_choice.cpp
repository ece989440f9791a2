/*
 * Keeps the token settings decisions apart from the widgets. A copy of the plug-in records and the
 * stored KeyPath decide the list entries, the plug-in of each entry and whether it differs from
 * what is stored, while EditSettings and Accept write through a TokenSettingsPort. Entry 0 is
 * "none" and entry n is device n-1. A successful Store replaces keyPath_ with the stored file name
 * and sets stored_, so later Changed calls compare against the new value; a failed store leaves
 * both as they were.
 */
#include "cvwarden/token_settings_choice.h"

#include <strings.h>

#include <cstring>

#include "cvwarden/warden_logger.h"
#include "volume/settings/key_path_settings.h"

namespace cvwarden {
namespace {

// strnlen caps the length at the buffer size, so a file name that fills its whole buffer without a
// terminator is still read safely.
std::string FileOf(const CvtDeviceInfo& device) {
    return std::string(device.fileName, strnlen(device.fileName, sizeof device.fileName));
}

}  // namespace

TokenSettingsChoice::TokenSettingsChoice(std::span<const CvtDeviceInfo> devices, std::string keyPath)
    : devices_(devices.begin(), devices.end()), keyPath_(std::move(keyPath)) {}

std::vector<std::string> TokenSettingsChoice::Entries(const std::string& noneText) const {
    std::vector<std::string> entries{noneText};
    for (const CvtDeviceInfo& device : devices_) {
        entries.emplace_back(device.displayName, strnlen(device.displayName, sizeof device.displayName));
    }
    return entries;
}

int TokenSettingsChoice::InitialEntry() const {
    if (keyPath_.empty()) return 0;
    for (size_t i = 0; i < devices_.size(); ++i) {
        if (strcasecmp(FileOf(devices_[i]).c_str(), keyPath_.c_str()) == 0) return int(i) + 1;
    }
    return 0;
}

const CvtDeviceInfo* TokenSettingsChoice::DeviceOf(int entry) const {
    return entry >= 1 && size_t(entry) <= devices_.size() ? &devices_[size_t(entry) - 1] : nullptr;
}

bool TokenSettingsChoice::SettingsEnabled(int entry) const {
    const CvtDeviceInfo* device = DeviceOf(entry);
    return device != nullptr && (device->capabilities & CVT_CAP_SETTINGS) != 0;
}

bool TokenSettingsChoice::Changed(int entry) const {
    const CvtDeviceInfo* device = DeviceOf(entry);
    // Once nothing is stored, every entry counts as changed, including "none". Otherwise the
    // comparison is exact, so a stored "PKCS11.SO" makes the entry "pkcs11.so" changed although
    // InitialEntry selected it.
    if (keyPath_.empty()) return true;
    return device == nullptr || FileOf(*device) != keyPath_;
}

void TokenSettingsChoice::EditSettings(int entry, TokenSettingsPort& port) {
    const CvtDeviceInfo* device = DeviceOf(entry);
    if (device == nullptr || !SettingsEnabled(entry)) return;
    std::vector<uint8_t> current;
    // Only the stored plug-in starts from the stored block; the file name read back is not used.
    if (!Changed(entry)) {
        std::string stored;
        if (!port.ReadStored(stored, current)) return;
    }
    const std::string file = FileOf(*device);
    std::vector<uint8_t> edited;
    const CvtStatus status = port.EditSettings(file.c_str(), current, edited);
    WARDEN_LOG("CvfobSettings returned %d\n", status);
    if (status != CVT_OK) return;
    if (edited.size() > cv::volume::kMaxKeySettingsSize) {
        WARDEN_LOG("Settings of %s refused: %zu bytes\n", file.c_str(), edited.size());
        port.ReportStoreFailure(87);
        return;
    }
    Store(port, device, &edited);
}

bool TokenSettingsChoice::Accept(int entry, TokenSettingsPort& port) {
    if (!Changed(entry)) return true;
    return Store(port, DeviceOf(entry), nullptr);
}

bool TokenSettingsChoice::Store(TokenSettingsPort& port, const CvtDeviceInfo* device,
                                const std::vector<uint8_t>* settings) {
    if (const uint32_t error = port.Store(device, settings)) {
        WARDEN_LOG("Storing the token device failed: %u\n", error);
        port.ReportStoreFailure(error);
        return false;
    }
    keyPath_ = device != nullptr ? FileOf(*device) : std::string();
    stored_ = true;
    return true;
}

}  // namespace cvwarden
