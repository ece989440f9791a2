#pragma once
// Dialog 102, the token settings: the plug-in list 1012, the plug-in's own
// settings button 1013, OK and Cancel, showing what TokenSettingsChoice
// decides.
#include <QDialog>
#include <memory>
#include <span>
#include <string>

#include "cvwarden/token_settings_choice.h"

namespace cvwarden {

class TokenSettingsDialog {
public:
    TokenSettingsDialog(std::span<const CvtDeviceInfo> devices, std::string keyPath, TokenSettingsPort& port);
    ~TokenSettingsDialog();
    TokenSettingsDialog(const TokenSettingsDialog&) = delete;
    TokenSettingsDialog& operator=(const TokenSettingsDialog&) = delete;

    // Builds the window, translated, with the list filled and the stored
    // plug-in selected; false when the template cannot be built.
    bool Create(QWidget* parent);
    // The window while it exists.
    QDialog* window() const { return dialog_.get(); }
    // Runs it modally: true when it ended with OK and the choice was stored.
    bool Exec();

    const TokenSettingsChoice& choice() const { return choice_; }

private:
    void UpdateSettingsButton();
    int Entry() const;

    TokenSettingsChoice choice_;
    TokenSettingsPort& port_;
    std::unique_ptr<QDialog> dialog_;
};

}  // namespace cvwarden
