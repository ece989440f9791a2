#pragma once
// The pages of the creation wizard, in their order.
#include <QPointer>

#include "cvhub/wizard/image_file_logic.h"
#include "cvhub/wizard/wizard_page.h"

class QComboBox;
class QLineEdit;

namespace cv::hub {

// Page 0 (first-time only): the welcome text and whether the wizard is
// offered at the next start.
class WelcomePage : public WizardPage {
public:
    explicit WelcomePage(WizardState& state);
};

// Page 1: the image file.
class ImageFilePage : public WizardPage {
public:
    explicit ImageFilePage(WizardState& state);
    void initializePage() override;
    bool validatePage() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Browse();
    QLineEdit* edit_ = nullptr;
    DefaultExtension extension_;
};

// Page 2: size, file system and filling.
class SizePage : public WizardPage {
public:
    explicit SizePage(WizardState& state);
    void initializePage() override;
    bool validatePage() override;

private:
    void ApplyRules();
    // The arrows beside the size edit.
    void MakeSizeArrows();
    void StepSize(int step);
    bool created_ = false;
    uint64_t freeKb_ = 0;
};

// Page 3: the three algorithms.
class AlgorithmsPage : public WizardPage {
public:
    explicit AlgorithmsPage(WizardState& state);
    void initializePage() override;
    bool validatePage() override;

private:
    bool created_ = false;
};

// Page 4: the key sources, and random data gathered with the mouse.
class KeyPage : public WizardPage {
public:
    explicit KeyPage(WizardState& state);
    ~KeyPage() override;
    bool validatePage() override;

private:
    std::unique_ptr<KeyPageSources> sources_;
};

// Page 5: the summary; Create ends the wizard.
class SummaryPage : public WizardPage {
public:
    explicit SummaryPage(WizardState& state);
    void initializePage() override;
    bool validatePage() override;
};

}  // namespace cv::hub
