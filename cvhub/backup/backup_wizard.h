#pragma once
// The header backup wizard: the header block of an image file (its key asked
// for and checked) or of a mounted disk (read through the driver, no key),
// kept in a backup file or as a header object on the token.
#include <QWizard>

#include <memory>
#include <string>

#include "cvhub/backup/header_backup_request.h"
#include "cvhub/backup/wizard_services.h"
#include "volume/keys/secure_memory.h"

namespace cv::hub {

class HeaderWizardPage;

class HeaderBackupWizard : public QWizard {
public:
    enum Page { kWelcome, kSource, kKey, kDestination, kSummary, kFinish };

    // `request` (may be null) is applied: its key material is taken over and
    // its buffer released, and the wizard opens at its start page.
    HeaderBackupWizard(QWidget* parent, const HeaderWizardServices& services, HeaderBackupRequest* request);

    int nextId() const override;

private:
    void BuildSourcePage(const std::string& requestedMountPoint);
    void BuildKeyPage();
    void BuildDestinationPage();
    void BuildSummaryPage();
    bool SourceIsFile() const;
    QString ImagePath() const;
    QString MountPoint() const;
    int Slot() const;
    bool DestinationIsFile() const;
    QString BackupPath() const;
    QString ObjectName() const;
    bool CheckKey();
    // The image file whose header is saved (that of a mounted disk too);
    // empty when there is none, as for a partition.
    std::string SourceImage() const;
    // Offers "<image>.bcp" beside the image while the user has named no other file.
    void ProposeBackupFile();
    bool ConfirmDestination();
    bool PerformBackup();

    HeaderWizardServices services_;
    HeaderWizardPage* source_ = nullptr;
    HeaderWizardPage* key_ = nullptr;
    HeaderWizardPage* destination_ = nullptr;
    HeaderWizardPage* summary_ = nullptr;
    std::unique_ptr<KeySourceControls> keyControls_;
    QString proposed_;  // the backup file last offered
    volume::CSecureMemory keyMaterial_;
    uint32_t keyLength_ = 0;
};

// Runs the backup wizard modally; `request` may be null.
void RunHeaderBackupWizard(QWidget* parent, const HeaderWizardServices& services, HeaderBackupRequest* request);

}  // namespace cv::hub
