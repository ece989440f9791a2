/*
 * Runs the image recryption dialog. On init it translates and dresses the form, gets key-source
 * controls from the factory, fills the cipher and hash combos, and reads the chosen image's
 * recryption status to choose between beginning and continuing. OK builds the key and opens the
 * image in an ImageRecryption job, which is prepared with the chosen algorithms only for a new
 * run, then shows the progress dialog. On success it completes the job and hands a header backup
 * request to the poster. Destruction wipes the passwords and drops the key controls and the
 * algorithm lists.
 */
#include "cvhub/recrypt/recrypt_dialog.h"

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>

#include "cvhub/common/program_flags.h"
#include "cvhub/common/program_text.h"
#include "cvhub/recrypt/recrypt_progress_dialog.h"
#include "cvhub/skin/textures.h"
#include "widgets/translation/lng_translate_dialog.h"
#include "volume/algorithms/base_algorithms.h"
#include "volume/helpers/message_boxes.h"
#include "volume/helpers/program_context.h"
#include "volume/keys/key_build.h"
#include "volume/recrypt/recrypt_progress.h"
#include "widgets/file_dialogs.h"
#include "widgets/help_viewer.h"

namespace cv::hub {
namespace {

// These are the control ids of the dialog template; kOk and kCancel also serve as the result codes
// given to EndDialog.
enum Control {
    kOk = 1,
    kCancel = 2,
    kHelp = 9,
    kBrowse = 1056,
    kHashCombo = 1136,
    kPathEdit = 1148,
    kKeyCipherCombo = 1155,
    kDataCipherCombo = 1156,
    kStatus = 1158,
    kBackground = 3059,
};
// Header and texture ids, used both to dress the dialog and to paint its background under the new
// interface.
constexpr int kHeader = 345;
constexpr int kTexture = 332;

CLogger& Log() { return volume::ProgramLogger(); }

QString Text(const char* key) { return QString::fromStdString(ProgramText(key)); }

// Adds the names of the list's algorithms to the combo, with visibleOnly filtering them against
// the list's short-key limit. It then selects the preselected algorithm if FindAlgoIndex finds it;
// otherwise the current index is left alone.
void FillCombo(QComboBox* combo, const volume::AlgoList& list, bool visibleOnly, const CryptGuid& preselected) {
    if (combo == nullptr) return;
    const uint32_t limit = volume::GetShortKeyLimit(list);
    for (const CryptAlgoInfo& info : list) {
        if (!visibleOnly || volume::IsVisibleAlgo(info, limit)) combo->addItem(QString::fromUtf8(info.algorithmName));
    }
    int index = 0;
    if (volume::FindAlgoIndex(list, preselected, &index, visibleOnly)) combo->setCurrentIndex(index);
}

}  // namespace

// Either callback may be empty: without a factory there are no key controls and OK gets nowhere,
// and without a poster no header backup is sent.
CRecryptDialog::CRecryptDialog(KeySourceControlsFactory keyControls, RecryptBackupPoster postHeaderBackup)
    : factory_(std::move(keyControls)), postHeaderBackup_(std::move(postHeaderBackup)) {}

int CRecryptDialog::HandleMessage(const DialogEvent& event) {
    switch (event.message) {
        case DialogMessage::kInitDialog: Init(); return 1;
        case DialogMessage::kCommand:
            // Every command, including those handled by the key-source controls, first refreshes
            // OK from the path.
            UpdateOk();
            switch (event.id) {
                case kOk:
                    CV_LOG(Log(), "User wants to begin image recryption\n");
                    // The dialog stays open when RecryptImage fails, so the user can correct the
                    // input.
                    if (RecryptImage()) EndDialog(kOk);
                    break;
                case kCancel:
                    CV_LOG(Log(), "User closed image recrypt dialog\n");
                    EndDialog(kCancel);
                    break;
                case kHelp:
                    CV_LOG(Log(), "User wants to see help on image recrypting\n");
                    volume::ShowHtmlHelp(window(), ProgramText("STR_HELP_FILE"), "4.8.html", 0);
                    break;
                case kBrowse:
                    volume::BrowseForImage(window(), qobject_cast<QLineEdit*>(Control(kPathEdit)));
                    // After browsing, focus moves to OK only when the image holds a recryption to
                    // continue.
                    if (UpdateRecryptStatus()) {
                        if (QWidget* ok = Control(kOk)) ok->setFocus();
                    }
                    break;
                default: break;  // the key-source controls handle their own
            }
            return 0;
        case DialogMessage::kSysClose: EndDialog(kCancel); return 0;
        case DialogMessage::kEraseBackground:
            if (!UseNewInterface()) return 0;
            Textures_PaintBackground(window(), *event.painter, kHeader, kTexture);
            return 1;
        case DialogMessage::kDestroy:
            // The passwords are wiped before the key controls are dropped, and the algorithm lists
            // are cleared with them.
            if (key_) key_->WipePasswords();
            key_.reset();
            ciphers_.clear();
            hashes_.clear();
            CV_LOG(Log(), "Image recrypt dialog is being destroyed\n");
            return 0;
        default: return 0;
    }
}

void CRecryptDialog::Init() {
    volume::LngTranslateDialog(Form(), kTemplate);
    if (UseNewInterface()) DressDialog(Form(), window(), kHeader, kTexture);
    // The template's background choice belongs to partitions: an image is
    // always re-encrypted by this program, so it is not offered.
    if (QWidget* background = Control(kBackground)) background->hide();
    // The key controls are made only here, so key_ stays null when the factory is empty.
    if (factory_) key_ = factory_(KeyGroupLayout::kRecrypt);
    if (key_) key_->Attach(Form(), [] {});
    FillAlgorithms();
    auto* path = qobject_cast<QLineEdit*>(Control(kPathEdit));
    if (path != nullptr) {
        // The mount dialog leaves the image of an interrupted re-encryption here.
        path->setText(QString::fromStdString(RecryptResumePath()));
        // The resume path is used once, so a later opening starts with an empty edit.
        SetRecryptResumePath("");
        // While the path is typed, OK follows whether the path is empty. The algorithm combos are
        // locked when the image has a run to continue, because such a run is not prepared again.
        QObject::connect(path, &QLineEdit::textChanged, window(), [this] {
            UpdateOk();
            EnableRecryptAlgorithms(!UpdateRecryptStatus());
        });
        // On leaving the edit, an image that can be continued moves focus to OK; in other cases
        // the combos keep their state.
        QObject::connect(path, &QLineEdit::editingFinished, window(), [this] {
            if (UpdateRecryptStatus()) {
                if (QWidget* ok = Control(kOk)) ok->setFocus();
                EnableRecryptAlgorithms(false);
            }
        });
    }
    // The help key posts the same command as the Help button, so both go through HandleMessage.
    auto* help = new QShortcut(QKeySequence::HelpContents, window());
    QObject::connect(help, &QShortcut::activated, window(), [this] { PostDialogCommand(window(), kHelp); });
    // The first state follows the resumed path, if one was left.
    EnableRecryptAlgorithms(!UpdateRecryptStatus());
    UpdateOk();
    CV_LOG(Log(), "Image recrypt dialog is opened\n");
}

void CRecryptDialog::FillAlgorithms() {
    volume::GetCipherList(ciphers_);
    volume::GetHashList(hashes_);
    FillCombo(qobject_cast<QComboBox*>(Control(kKeyCipherCombo)), ciphers_, true, volume::GetBaseCryptAlgo());
    FillCombo(qobject_cast<QComboBox*>(Control(kDataCipherCombo)), ciphers_, false, volume::GetBaseBulkCryptAlgo());
    FillCombo(qobject_cast<QComboBox*>(Control(kHashCombo)), hashes_, false, volume::GetBaseHashAlgo());
}

void CRecryptDialog::UpdateOk() {
    if (QWidget* ok = Control(kOk)) ok->setEnabled(!ImagePath().empty());
}

void CRecryptDialog::EnableRecryptAlgorithms(bool enable) {
    for (const int id : {kKeyCipherCombo, kDataCipherCombo, kHashCombo}) {
        if (QWidget* combo = Control(id)) combo->setEnabled(enable);
    }
}

std::string CRecryptDialog::ImagePath() const {
    const auto* path = qobject_cast<QLineEdit*>(Control(kPathEdit));
    return path != nullptr ? path->text().toStdString() : std::string();
}

// Resets the label and the OK caption to Begin, then returns true only when the image opens and
// holds a run to continue, showing its percent. A new image shows the start text, and an image
// that does not open shows nothing.
bool CRecryptDialog::UpdateRecryptStatus() {
    auto* status = qobject_cast<QLabel*>(Control(kStatus));
    auto* ok = qobject_cast<QPushButton*>(Control(kOk));
    if (status != nullptr) status->clear();
    if (ok != nullptr) ok->setText(Text("STR_BTN_BEGIN"));
    const std::string path = ImagePath();
    if (path.empty()) return false;
    const volume::RecryptStatus found = volume::ReadRecryptStatus(path);
    if (!found.opened) return false;
    if (!found.continuing) {
        if (status != nullptr) status->setText(Text("STR_RECRYPTINFO_START"));
        return false;
    }
    if (status != nullptr) {
        status->setText(QString::fromStdString(ProgramText("STR_RECRYPTINFO_CONTINUE"))
                            .replace(QStringLiteral("%d"), QString::number(found.percent)));
    }
    if (ok != nullptr) ok->setText(Text("STR_BTN_CONTINUE"));
    return true;
}

// Reads each combo's index, or -1 when the combo is missing, and maps it to an algorithm. The key
// cipher lookup passes true, matching its combo, which was filled with visible algorithms only.
// The method fails if any of the three is missing.
bool CRecryptDialog::ChosenAlgorithms(volume::RecryptAlgorithms& out) const {
    const auto index = [this](int id) {
        const auto* combo = qobject_cast<const QComboBox*>(Control(id));
        return combo != nullptr ? combo->currentIndex() : -1;
    };
    const auto key = volume::AlgoAtChoice(ciphers_, index(kKeyCipherCombo), true);
    const auto data = volume::AlgoAtChoice(ciphers_, index(kDataCipherCombo), false);
    const auto hash = volume::AlgoAtChoice(hashes_, index(kHashCombo), false);
    if (!key || !data || !hash) return false;
    out = {*key, *data, *hash};
    return true;
}

void CRecryptDialog::ShowError(const char* key) { volume::ShowErrorMessage(ProgramText(key)); }

// Runs the progress dialog modally over this one, and returns its result code and, through
// failure, the error it recorded.
int CRecryptDialog::RunProgress(volume::ImageRecryption& job, volume::RecryptError& failure) {
    CRecryptProgressDialog progress(job);
    const int result = progress.DoModal(CRecryptProgressDialog::kTemplate, window());
    failure = progress.failure();
    return result;
}

bool CRecryptDialog::RecryptImage() {
    CV_LOG(Log(), "Recrypting image...\n");
    CV_LOG(Log(), "User supplied the following data:\n");
    const std::string path = ImagePath();
    // An empty path puts focus on the edit and keeps the dialog open.
    if (path.empty()) {
        CV_LOG(Log(), "User didn't supply Image name\n");
        if (QWidget* edit = Control(kPathEdit)) edit->setFocus();
        return false;
    }
    if (!key_) return false;
    auto request = std::make_unique<HeaderBackupRequest>();
    // The key buffer lives in the request, so the same key material goes with the header backup
    // later.
    request->key = volume::CSecureMemory(volume::kKeyMaterialSize);
    if (request->key.data() == nullptr) {
        CV_LOG(Log(), "Not enough memory to allocate %d bytes\n", int(volume::kKeyMaterialSize));
        ShowError("STR_NO_MEMORY");
        return false;
    }
    // When the build fails, the log names the missing parameter if the key controls report one.
    if (!key_->BuildKey(request->key, request->keyLength)) {
        if (const char* missing = key_->MissingParameter()) {
            CV_LOG(Log(), "Parameter not supplied: %s\n", missing);
        } else {
            CV_LOG(Log(), "Failed to make password\n");
        }
        return false;
    }
    // key borrows request's buffer, and request is kept until the end, so the buffer outlives
    // every use here.
    const std::span<const uint8_t> key(static_cast<const uint8_t*>(request->key.data()), request->keyLength);
    // The image stays open alone while the job lives: the status is read after it.
    auto job = std::make_unique<volume::ImageRecryption>();
    volume::RecryptError error = job->Open(path, key);
    // Algorithms are chosen and prepared only for a new run; a run being continued is not prepared
    // again.
    if (error == volume::RecryptError::kNone && !job->continuing()) {
        volume::RecryptAlgorithms algorithms;
        if (!ChosenAlgorithms(algorithms)) {
            CV_LOG(Log(), "Failed to change algo\n");
            error = volume::RecryptError::kNoAlgorithm;
        } else {
            error = job->Prepare(algorithms);
        }
    }
    if (error != volume::RecryptError::kNone) {
        // When the open or the prepare fails, the passwords are wiped before the error is shown,
        // and the dialog stays open.
        key_->WipePasswords();
        ShowError(volume::RecryptErrorText(error));
        return false;
    }
    volume::RecryptError failure = volume::RecryptError::kNone;
    const int result = RunProgress(*job, failure);
    // Any result but kDone, aborted or failed, drops the job, which closes the image before its
    // status is read again.
    if (result != CRecryptProgressDialog::kDone) {
        job.reset();
        CV_LOG(Log(), "Recryption progress dialog aborted!\n");
        if (result == CRecryptProgressDialog::kFailed) ShowError(volume::RecryptErrorText(failure));
        // The state file stays: the status now offers to continue.
        EnableRecryptAlgorithms(!UpdateRecryptStatus());
        return false;
    }
    // Complete must succeed before the passwords are wiped and the backup is posted; when it fails
    // the dialog stays open.
    if (job->Complete() != volume::RecryptError::kNone) {
        ShowError("STR_FAILED_WRITE_FILE");
        return false;
    }
    key_->WipePasswords();
    // The request, key included, is handed over only once the image path is set on it; without a
    // poster it is dropped along with its key on return.
    if (postHeaderBackup_) {
        request->imagePath = path;
        postHeaderBackup_(std::move(request));
    }
    return true;
}

}  // namespace cv::hub
