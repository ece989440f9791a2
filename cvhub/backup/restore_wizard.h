#pragma once
// The header restore wizard: a backup file or a header object of the token
// written back over the start of an image file, through the header writer.
#include <QWizard>

#include "cvhub/backup/wizard_services.h"

namespace cv::hub {

class HeaderWizardPage;

class HeaderRestoreWizard : public QWizard {
public:
    enum Page { kWelcome, kSource, kTarget, kSummary, kFinish };

    HeaderRestoreWizard(QWidget* parent, const HeaderWizardServices& services);

private:
    void BuildSourcePage();
    void BuildTargetPage();
    void BuildSummaryPage();
    // Lists the header objects of the token; none: back to the file choice.
    void FillObjects();
    bool FromFile() const;
    QString BackupFile() const;
    QString ObjectName() const;
    QString ImagePath() const;
    bool PerformRestore();

    HeaderWizardServices services_;
    HeaderWizardPage* source_ = nullptr;
    HeaderWizardPage* target_ = nullptr;
    HeaderWizardPage* summary_ = nullptr;
};

// Runs the restore wizard modally.
void RunHeaderRestoreWizard(QWidget* parent, const HeaderWizardServices& services);

}  // namespace cv::hub
