#pragma once
// The header restore wizard: a backup file or a header object of the token
// written back over the start of an image file, through the header writer,
// once the header it replaces is saved beside the image. The summary says
// where that file will be, the finish page where it is; a restore refused
// says why, and a copy that is not the image's is written only after Yes.
#include <QWizard>

#include <cstdint>
#include <filesystem>
#include <vector>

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
    void BuildFinishPage();
    // Lists the header objects of the token; none: back to the file choice.
    void FillObjects();
    bool FromFile() const;
    QString BackupFile() const;
    QString ObjectName() const;
    QString ImagePath() const;
    // The copy from the file or the token; false after saying why not.
    bool ReadCopy(std::vector<uint8_t>& block) const;
    bool PerformRestore();

    HeaderWizardServices services_;
    HeaderWizardPage* source_ = nullptr;
    HeaderWizardPage* target_ = nullptr;
    HeaderWizardPage* summary_ = nullptr;
    HeaderWizardPage* finish_ = nullptr;
    std::filesystem::path saved_;  // where the header the restore replaced is kept
};

// Runs the restore wizard modally.
void RunHeaderRestoreWizard(QWidget* parent, const HeaderWizardServices& services);

}  // namespace cv::hub
