/*
 * Builds and runs the header backup wizard as six numbered pages, each a HeaderWizardPage wired
 * with complete, enter and leave rules. The source page picks an image file or a mounted disk,
 * whose driver slot is kept as combo item data. The key page is reached only for a file source;
 * its leave rule CheckKey fills keyMaterial_ and keyLength_, which the constructor may also fill
 * from a request. The destination page chooses a backup file or a token header object and confirms
 * overwriting. The summary is the commit page, whose leave rule PerformBackup reads the header
 * block and writes it.
 */
#include "cvhub/backup/backup_wizard.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <cstring>
#include <filesystem>

#include "cvhub/backup/wizard_chrome.h"
#include "cvhub/backup/wizard_page.h"
#include "widgets/file_dialogs.h"
#include "volume/headerfile/change_password.h"
#include "client/mount/mounted_header.h"
#include "volume/headerfile/header_backup.h"
#include "volume/helpers/message_boxes.h"
#include "volume/helpers/program_context.h"
#include "volume/keys/key_build.h"

namespace cv::hub {
namespace {

// Control ids in the page forms. kPathEdit is looked up on both the source and the destination
// page, each in its own form.
enum Control {
    kFromFile = 1138,
    kFromDisk = 1140,
    kDiskList = 1141,
    kToFile = 1142,
    kToObject = 1144,
    kObjectEdit = 1145,
    kPathEdit = 1059,
    kInfo = 1146,
};

CLogger& Log() { return volume::ProgramLogger(); }

std::string Utf8(const QString& text) { return text.toStdString(); }

}  // namespace

HeaderBackupWizard::HeaderBackupWizard(QWidget* parent, const HeaderWizardServices& services,
                                       HeaderBackupRequest* request)
    : QWizard(parent), services_(services), keyMaterial_(volume::kKeyMaterialSize) {
    SetUpHeaderWizard(*this, "STR_BACKUP_TITLE", kBackupSidePicture);
    auto* welcome = new HeaderWizardPage(148, "STR_BACKUP_TT", "STR_BACKUP_ST1", kBackupSidePicture);
    if (auto* text = welcome->Control<QLabel>(3063)) text->setText(ProgramQText("STR_BACKUP_WELCOME_TEXT"));
    setPage(kWelcome, welcome);
    // The request's mount point is passed so its disk is preselected in the list.
    BuildSourcePage(request != nullptr ? request->mountPoint : std::string());
    BuildKeyPage();
    BuildDestinationPage();
    BuildSummaryPage();
    setPage(kFinish, new HeaderWizardPage(2415, "STR_BACKUP_TT", "STR_BACKUP_ST5", kBackupSidePicture));
    if (request == nullptr) return;

    // A request without a mount point switches the source to its image file. The key is copied
    // only if both buffers exist and keyLength fits both. The request's key buffer is freed and
    // its length zeroed even when nothing was copied. A mount-point request leaves its key
    // untouched.
    if (request->mountPoint.empty()) {
        source_->Control<QRadioButton>(kFromFile)->setChecked(true);
        source_->Control<QLineEdit>(kPathEdit)->setText(QString::fromStdString(request->imagePath));
        if (keyMaterial_.data() != nullptr && request->key.data() != nullptr &&
            request->keyLength <= keyMaterial_.size() && request->keyLength <= request->key.size()) {
            std::memcpy(keyMaterial_.data(), request->key.data(), request->keyLength);
            keyLength_ = request->keyLength;
        }
        request->key.Free();
        request->keyLength = 0;
    }
    // startPage is cast straight to a page id. kBackupDestinationPage is 3, which is kDestination
    // in the Page enum.
    setStartId(int(request->startPage));
}

void HeaderBackupWizard::BuildSourcePage(const std::string& requestedMountPoint) {
    source_ = new HeaderWizardPage(2412, "STR_BACKUP_TT", "STR_BACKUP_ST2", nullptr);
    setPage(kSource, source_);
    auto* fromFile = source_->Control<QRadioButton>(kFromFile);
    auto* fromDisk = source_->Control<QRadioButton>(kFromDisk);
    auto* disks = source_->Control<QComboBox>(kDiskList);
    // If any control is missing, the page is left with no complete rule or file binding.
    if (!fromFile || !fromDisk || !disks) return;
    // Each entry keeps its slot: a folder's name may hold any text.
    if (services_.drives != nullptr) {
        const auto names = services_.drives->GetMountPointNames();
        // Empty names are skipped, so a combo index need not equal the slot; Slot() reads the
        // stored data instead. When several names match, the last one is selected.
        for (int slot = 0; slot < volume::kDriverSlots; ++slot) {
            if (names[size_t(slot)].empty()) continue;
            disks->addItem(QString::fromStdString(names[size_t(slot)]), slot);
            if (names[size_t(slot)] == requestedMountPoint) disks->setCurrentIndex(disks->count() - 1);
        }
    }
    (requestedMountPoint.empty() ? fromFile : fromDisk)->setChecked(true);
    source_->BindFileChoice(kFromFile, kDiskList, [this](QLineEdit* path) { volume::BrowseForImage(source_, path); });
    // The page can only be left with a non-empty image path for a file, or a selected disk for a
    // mounted source.
    source_->SetCompleteRule([this] { return SourceIsFile() ? !ImagePath().isEmpty() : Slot() >= 0; });
}

void HeaderBackupWizard::BuildKeyPage() {
    key_ = new HeaderWizardPage(2433, "STR_BACKUP_TT", "STR_BACKUP_ST6", nullptr);
    setPage(kKey, key_);
    // keyControls is optional. Without it, or without a form, the key page can never be completed.
    if (services_.keyControls) keyControls_ = services_.keyControls(KeyGroupLayout::kBackup);
    if (keyControls_ == nullptr || key_->Form() == nullptr) {
        // Without the key-source controls no key can be given here.
        for (QWidget* control : key_->findChildren<QWidget*>()) control->setEnabled(false);
        key_->SetCompleteRule([] { return false; });
        return;
    }
    // Each edit in the key controls calls key_->Changed() so the complete rule is evaluated again.
    keyControls_->Attach(key_->Form(), [this] { key_->Changed(); });
    key_->SetCompleteRule([this] { return keyControls_->Complete(); });
    key_->SetLeaveRule([this] { return CheckKey(); });
}

// The leave rule of the key page builds the key into keyMaterial_, then checks it through
// ChangePassword with no new key. On failure it wipes the whole buffer, zeroes keyLength_, shows
// the token or plain password message, and keeps the user on the page.
bool HeaderBackupWizard::CheckKey() {
    if (keyMaterial_.data() == nullptr || !keyControls_->BuildKey(keyMaterial_, keyLength_)) return false;
    const std::string image = Utf8(ImagePath());
    if (volume::ChangePassword(image, keyMaterial_.data(), keyLength_, nullptr, 0, false) ==
        volume::kChangePasswordOk) {
        return true;
    }
    std::memset(keyMaterial_.data(), 0, keyMaterial_.size());
    keyLength_ = 0;
    volume::ShowErrorMessage(
        ProgramQText(services_.objects != nullptr ? "STR_INVALID_PASS_ELKEY" : "STR_INVALID_PASS").toStdString());
    keyControls_->FocusPassword();
    return false;
}

void HeaderBackupWizard::BuildDestinationPage() {
    destination_ = new HeaderWizardPage(2413, "STR_BACKUP_TT", "STR_BACKUP_ST3", nullptr);
    setPage(kDestination, destination_);
    auto* toFile = destination_->Control<QRadioButton>(kToFile);
    auto* toObject = destination_->Control<QRadioButton>(kToObject);
    auto* object = destination_->Control<QLineEdit>(kObjectEdit);
    if (!toFile || !toObject || !object) return;
    toFile->setChecked(true);
    // The token destination can be chosen only when an objects service exists.
    toObject->setEnabled(services_.objects != nullptr);
    object->setMaxLength(int(volume::kHeaderObjectNameMax));
    destination_->BindFileChoice(kToFile, kObjectEdit, [this](QLineEdit* path) {
        // With an empty field, the file dialog starts at the source image; otherwise it starts at
        // the typed path.
        const std::string near = path->text().isEmpty() ? SourceImage() : Utf8(path->text());
        QString chosen;
        if (volume::GetOpenFileNameNoHistory(BackupFileRequest(destination_, false, near), chosen)) {
            path->setText(chosen);
        }
    });
    destination_->SetEnterAction([this] { ProposeBackupFile(); });
    destination_->SetCompleteRule(
        [this] { return DestinationIsFile() ? !BackupPath().isEmpty() : !ObjectName().isEmpty(); });
    destination_->SetLeaveRule([this] { return ConfirmDestination(); });
}

// For a mounted disk, scans the mounted images for the selected slot; the last match wins. The
// error_code overload of is_regular_file does not throw.
std::string HeaderBackupWizard::SourceImage() const {
    std::string image;
    if (SourceIsFile()) {
        image = Utf8(ImagePath());
    } else if (services_.drives != nullptr) {
        for (const MountedImage& mounted : services_.drives->GetMountedImages()) {
            if (mounted.slot == Slot()) image = mounted.imagePath;
        }
    }
    // A partition has no folder to keep its copy in.
    std::error_code error;
    return std::filesystem::is_regular_file(image, error) ? image : std::string();
}

// Runs each time the destination page is entered. The field is replaced only while it is empty or
// still holds the last proposal. For example, a field still holding the proposal for one image is
// updated when the user goes back and picks another source, but a typed name is kept.
void HeaderBackupWizard::ProposeBackupFile() {
    auto* path = destination_->Control<QLineEdit>(kPathEdit);
    if (path == nullptr || (!path->text().isEmpty() && path->text() != proposed_)) return;
    const std::string image = SourceImage();
    proposed_ = image.empty() ? QString() : QString::fromStdString(image + kBackupExtension);
    path->setText(proposed_);
}

bool HeaderBackupWizard::ConfirmDestination() {
    if (DestinationIsFile()) {
        // A name typed without an extension gets the copies' one, so a Browse finds it again.
        const std::filesystem::path typed(Utf8(BackupPath()));
        // For example, "/d/copy" gets kBackupExtension appended, "/d/copy.x" is left alone, and a
        // path ending in a slash has an empty filename and is untouched.
        if (!typed.filename().empty() && typed.extension().empty()) {
            destination_->Control<QLineEdit>(kPathEdit)->setText(BackupPath() + kBackupExtension);
        }
    }
    // The target is read after the extension may have been appended, so the existence check sees
    // the final name.
    const QString target = DestinationIsFile() ? BackupPath() : ObjectName();
    CV_LOG(Log(), "Backup to %s: %s\n", DestinationIsFile() ? "File" : "Electronic key", Utf8(target).c_str());
    bool exists = false;
    if (DestinationIsFile()) {
        std::error_code error;
        exists = std::filesystem::exists(Utf8(target), error);
    } else {
        // A name HeaderObjectName cannot form counts as not existing, so no overwrite question is
        // asked.
        const std::optional<std::string> name = volume::HeaderObjectName(Utf8(target));
        exists = name && services_.objects != nullptr && services_.objects->Exists(*name);
    }
    if (!exists) return true;
    const int answer = volume::ShowBox({ProgramQText("STR_BACKUP_EXISTS").toStdString(),
                                        ProgramQText("STR_BACKUP_TITLE").toStdString(), volume::BoxIcon::kQuestion,
                                        volume::BoxButtons::kYesNo});
    if (answer == volume::kIdYes) return true;
    CV_LOG(Log(), "User decided not to overwrite object. Cannot continue\n");
    return false;
}

void HeaderBackupWizard::BuildSummaryPage() {
    summary_ = new HeaderWizardPage(2414, "STR_BACKUP_TT", "STR_BACKUP_ST4", nullptr);
    summary_->setCommitPage(true);
    setPage(kSummary, summary_);
    summary_->SetEnterAction([this] {
        // Indexed [SourceIsFile][DestinationIsFile]. For example, a file source saved to the token
        // picks kInfoKeys[1][0], "STR_BACKUP_INFO2".
        static const char* const kInfoKeys[2][2] = {{"STR_BACKUP_INFO4", "STR_BACKUP_INFO3"},
                                                    {"STR_BACKUP_INFO2", "STR_BACKUP_INFO1"}};
        if (auto* info = summary_->Control<QLabel>(kInfo)) {
            info->setText(FormatText(kInfoKeys[SourceIsFile()][DestinationIsFile()],
                                     SourceIsFile() ? ImagePath() : MountPoint(),
                                     DestinationIsFile() ? BackupPath() : ObjectName()));
        }
    });
    summary_->SetLeaveRule([this] { return PerformBackup(); });
}

// A file source reads the header with the key left by CheckKey or the request; a mounted disk is
// read by slot. A result of 0 means success for both reads and for the file write. A failed token
// write shows no box here.
bool HeaderBackupWizard::PerformBackup() {
    CV_LOG(Log(), "Performing header backup...\n");
    std::vector<uint8_t> block;
    const uint32_t read = SourceIsFile()
                              ? volume::CopyImageFileHeader(Utf8(ImagePath()), keyMaterial_.data(), keyLength_, block)
                              : volume::CopyMountedImageHeader(Slot(), block);
    bool done = read == 0;
    if (done && DestinationIsFile()) {
        done = volume::WriteBackupFile(Utf8(BackupPath()), block) == 0;
    } else if (done) {
        done = services_.objects != nullptr && volume::WriteHeaderObject(*services_.objects, Utf8(ObjectName()), block);
    }
    if (done) {
        CV_LOG(Log(), "Backup successful\n");
        return true;
    }
    // A token reports its own failures.
    if (DestinationIsFile() || read != 0) {
        volume::ShowBox({ProgramQText("STR_BACKUP_FAILED").toStdString(),
                         ProgramQText("STR_BACKUP_TITLE").toStdString(), volume::BoxIcon::kError,
                         volume::BoxButtons::kOk});
    }
    return false;
}

// Only the forward step is changed here.
int HeaderBackupWizard::nextId() const {
    // A mounted disk needs no key: its page is skipped both ways.
    if (currentId() == kSource && !SourceIsFile()) return kDestination;
    return QWizard::nextId();
}

bool HeaderBackupWizard::SourceIsFile() const { return source_->Chosen(kFromFile); }
QString HeaderBackupWizard::ImagePath() const { return source_->EditText(kPathEdit); }
QString HeaderBackupWizard::MountPoint() const { return source_->SelectedText(kDiskList); }

// Returns the slot stored as item data, or -1 when the list is missing or nothing is selected.
int HeaderBackupWizard::Slot() const {
    const auto* disks = source_->Control<QComboBox>(kDiskList);
    return disks != nullptr && disks->currentIndex() >= 0 ? disks->currentData().toInt() : -1;
}

bool HeaderBackupWizard::DestinationIsFile() const { return destination_->Chosen(kToFile); }
QString HeaderBackupWizard::BackupPath() const { return destination_->EditText(kPathEdit); }
QString HeaderBackupWizard::ObjectName() const { return destination_->EditText(kObjectEdit); }

// The wizard lives on the stack, so exec() must return before it is destroyed.
void RunHeaderBackupWizard(QWidget* parent, const HeaderWizardServices& services, HeaderBackupRequest* request) {
    HeaderBackupWizard wizard(parent, services, request);
    wizard.exec();
}

}  // namespace cv::hub
