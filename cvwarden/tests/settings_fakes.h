/*
 * Test doubles for the token settings. Device builds a plug-in record from C strings.
 * RecordingPort implements TokenSettingsPort by returning configurable answers and recording every
 * edit, store and reported failure, so tests can check what TokenSettingsChoice asked for and
 * wrote without touching the machine settings.
 */
#pragma once
// Plug-in records and a recording port for the token settings' tests.
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "cvwarden/token_settings_choice.h"

namespace cvwarden::testing {

// Copies at most one byte less than each buffer holds, so a longer name is cut and the zeroed
// record keeps a terminating null.
inline CvtDeviceInfo Device(const char* file, const char* display, uint32_t capabilities) {
    CvtDeviceInfo device{};
    std::strncpy(device.fileName, file, sizeof device.fileName - 1);
    std::strncpy(device.displayName, display, sizeof device.displayName - 1);
    device.capabilities = capabilities;
    return device;
}

// What the settings dialog of a plug-in answers, and what was stored.
class RecordingPort : public TokenSettingsPort {
public:
    struct Edit {
        std::string plugin;
        std::vector<uint8_t> current;
    };
    struct Stored {
        std::string plugin;  // "" for none
        bool withSettings = false;
        std::vector<uint8_t> settings;
    };

    CvtStatus EditSettings(const char* pluginFile, const std::vector<uint8_t>& current,
                           std::vector<uint8_t>& edited) override {
        edits.push_back({pluginFile, current});
        edited = editedBlock;
        return editStatus;
    }
    uint32_t Store(const CvtDeviceInfo* device, const std::vector<uint8_t>* settings) override {
        // A null device is recorded as an empty plug-in name, and a null settings pointer as
        // withSettings false; storing "none" and storing without settings are called this way.
        stores.push_back({device != nullptr ? device->fileName : "", settings != nullptr,
                          settings != nullptr ? *settings : std::vector<uint8_t>{}});
        return storeError;
    }
    bool ReadStored(std::string& pluginFile, std::vector<uint8_t>& settings) override {
        pluginFile = storedPlugin;
        settings = storedSettings;
        return readable;
    }
    void ReportStoreFailure(uint32_t error) override { reported.push_back(error); }

    // Answers.
    CvtStatus editStatus = CVT_OK;
    std::vector<uint8_t> editedBlock;
    uint32_t storeError = 0;
    bool readable = true;
    std::string storedPlugin;
    std::vector<uint8_t> storedSettings;
    // Calls.
    std::vector<Edit> edits;
    std::vector<Stored> stores;
    std::vector<uint32_t> reported;
};

}  // namespace cvwarden::testing
