#pragma once
// What the token settings dialog decides, without its widgets: the entries
// of its plug-in list ("none" first, then every plug-in in the token layer's
// order), which plug-in an entry means (by its position, so that two
// plug-ins with one display name stay apart), when the plug-in's own
// settings button is enabled, whether the choice differs from the stored
// one, and what the settings button and OK store.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "cvfob/cvt_types.h"

namespace cvwarden {

// What the choice needs from the token layer and the machine settings.
class TokenSettingsPort {
public:
    virtual ~TokenSettingsPort() = default;
    // Runs the plug-in's settings dialog on `current`; the layer's status,
    // and on 0 the block the plug-in returned.
    virtual CvtStatus EditSettings(const char* pluginFile, const std::vector<uint8_t>& current,
                                   std::vector<uint8_t>& edited) = 0;
    // SetKeyPathSettings: a Win32 error.
    virtual uint32_t Store(const CvtDeviceInfo* device, const std::vector<uint8_t>* settings) = 0;
    // GetKeyPathSettings.
    virtual bool ReadStored(std::string& pluginFile, std::vector<uint8_t>& settings) = 0;
    // Tells the user that storing failed.
    virtual void ReportStoreFailure(uint32_t error) = 0;
};

class TokenSettingsChoice {
public:
    // The token layer's plug-ins and the stored "KeyPath".
    TokenSettingsChoice(std::span<const CvtDeviceInfo> devices, std::string keyPath);

    // The entries of the list: noneText, then the display names in order.
    std::vector<std::string> Entries(const std::string& noneText) const;
    // The entry of the stored plug-in (its file name compared without case),
    // or 0 ("none") when no plug-in has it.
    int InitialEntry() const;
    // The plug-in of an entry; null for "none" or an entry out of range.
    const CvtDeviceInfo* DeviceOf(int entry) const;
    // The plug-in's settings button: only for a plug-in with a settings dialog.
    bool SettingsEnabled(int entry) const;
    // The entry differs from what is stored: no plug-in while one is stored,
    // a plug-in of another file name (compared exactly), or nothing stored.
    bool Changed(int entry) const;

    // The settings button: the plug-in's dialog starts from the stored block
    // when the entry is the stored plug-in (nothing happens when it cannot
    // be read), else from an empty one. What the plug-in returns is stored at
    // once with the plug-in; a block larger than 1024 bytes is refused.
    void EditSettings(int entry, TokenSettingsPort& port);
    // OK: stores the entry's plug-in (or none), without settings, when it
    // changed. False when storing failed (reported): the choice stays as
    // stored before.
    bool Accept(int entry, TokenSettingsPort& port);
    // Whether anything was stored since the dialog opened.
    bool StoredAnything() const { return stored_; }

private:
    bool Store(TokenSettingsPort& port, const CvtDeviceInfo* device, const std::vector<uint8_t>* settings);

    std::vector<CvtDeviceInfo> devices_;
    std::string keyPath_;  // what is stored now
    bool stored_ = false;
};

}  // namespace cvwarden
