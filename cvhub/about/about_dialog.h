#pragma once
// The About box (template 108): the program's version and build, its logo
// (the language folder's "WizardCreate5.bmp") and links to the maker's
// support address and web site.
#include <QString>
#include <filesystem>
#include <functional>

#include "cvhub/dialogs/dialog_base.h"

class QUrl;

namespace cv::hub {

class HyperlinkControl;

// "Version 4.0 (Build 564)" for the version and build given.
QString AboutVersionLine(const char* version, const char* build);

class CAboutDialog : public CWINAPIDlg {
public:
    static constexpr int kTemplate = 108;
    static constexpr int kOk = 1152;

    // `open` opens an address (the desktop's opener when empty); the logo is
    // looked for in the "Language" folder of `programFolder` (the program's
    // folder when empty).
    explicit CAboutDialog(std::function<bool(const QUrl&)> open = {}, std::filesystem::path programFolder = {});
    ~CAboutDialog() override;

protected:
    int HandleMessage(const DialogEvent& event) override;

private:
    void Init();
    void Open(const char* address) const;

    std::function<bool(const QUrl&)> open_;
    std::filesystem::path programFolder_;
    HyperlinkControl* support_ = nullptr;
    HyperlinkControl* web_ = nullptr;
};

// Shows the box modally over the owner.
void ShowAboutBox(QWidget* owner);

}  // namespace cv::hub
