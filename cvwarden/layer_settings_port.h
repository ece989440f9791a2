#pragma once
// The token settings' port to the real world: the token layer runs the
// plug-in's settings dialog, the machine settings keep the choice, and a
// failed store is reported in an error box with the system's text.
#include <QWidget>

#include "cvwarden/token_settings_choice.h"

namespace cvwarden {

class LayerSettingsPort : public TokenSettingsPort {
public:
    // The window that owns the plug-in's settings dialog.
    void SetParent(QWidget* parent) { parent_ = parent; }

    CvtStatus EditSettings(const char* pluginFile, const std::vector<uint8_t>& current,
                           std::vector<uint8_t>& edited) override;
    uint32_t Store(const CvtDeviceInfo* device, const std::vector<uint8_t>* settings) override;
    bool ReadStored(std::string& pluginFile, std::vector<uint8_t>& settings) override;
    void ReportStoreFailure(uint32_t error) override;

private:
    QWidget* parent_ = nullptr;
};

}  // namespace cvwarden
