#pragma once
// CMountCreatePage (template 106): the old interface's start page of the
// control panel, with a button to mount an image and one to create one. The
// control panel gives it the two operations.
#include <QWidget>
#include <functional>
#include <string>

namespace cv::hub {

struct MountCreateActions {
    std::function<void(QWidget* parent)> mountImage;                              // the mount dialog
    std::function<void(QWidget* parent, const std::string& folder)> createImage;  // the creation wizard
};

class CMountCreatePage : public QWidget {
public:
    explicit CMountCreatePage(MountCreateActions actions, QWidget* parent = nullptr);

    // The page's form (template 106); null when the template is missing.
    QWidget* form() const { return form_; }
    // Help of the page (F1, and the sheet's help button).
    void ShowHelp();

private:
    MountCreateActions actions_;
    QWidget* form_ = nullptr;
};

}  // namespace cv::hub
