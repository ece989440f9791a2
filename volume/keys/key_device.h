#pragma once
// The token device the machine is configured for ("KeyPath" and its
// "KeySettings", written by the key manager's token settings): whether there
// is one, opening it through the token access layer, and the one token that
// every key operation requires to be present.
#include <cstdint>
#include <string>
#include <vector>

#include "volume/keys/token_api.h"

namespace cv::volume {

// Reads the configured plug-in and its settings (either output may be null);
// true when a token device is configured.
bool QueryKeyDevice(std::string* pluginFile, std::vector<uint8_t>* settings);

// Opens the configured device with the operation flags (`parent`: a QWidget*
// or null for the layer's boxes); null when no device is configured, the
// token layer cannot be loaded, or opening fails. The caller closes it with
// the layer's CvfobCloseDevice.
CvfobHandle OpenKeyDevice(void* parent, uint32_t flags, std::string* pluginFile, std::vector<uint8_t>* settings);

// Writes an object (object flags 0) to the one token present on the
// configured device, with operation flags 0x13 (a worker behind the busy
// dialog, waiting for the token, PIN dialogs; the caller reports failures).
// True when the write succeeded.
bool WriteObjectToSingleToken(void* parent, const char* objectName, const void* data, uint32_t size);

// The configured device, open while the object lives.
class KeyDevice {
public:
    KeyDevice(void* parent, uint32_t flags);
    ~KeyDevice();
    KeyDevice(const KeyDevice&) = delete;
    KeyDevice& operator=(const KeyDevice&) = delete;

    bool is_open() const { return handle_ != nullptr; }
    CvfobHandle handle() const { return handle_; }
    // The layer's exports; only while open.
    const TokenApi& api() const { return *api_; }

    // Exactly one token present (a count and a total of 1), selected for the
    // operations that follow. False otherwise, or when not open.
    bool SelectSingleToken(void* parent, uint32_t flags) const;

private:
    const TokenApi* api_ = nullptr;
    CvfobHandle handle_ = nullptr;
};

}  // namespace cv::volume
