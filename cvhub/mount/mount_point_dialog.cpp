/*
 * Runs the mount point chooser dialog. DoModal stores the caller's target and runs the template,
 * and HandleMessage routes the init, command and close events. Every choice is delegated to a
 * MountPointChoice built in OnInit from the driver's drive masks. SetFolderMode and UpdateOk keep
 * the radio buttons, letter list, folder controls and OK button in line with folderMode_. OnOk
 * writes the caller's target only when Accept returns kChosen, and mountPoint_ points at that
 * target only while DoModal runs.
 */
#include "cvhub/mount/mount_point_dialog.h"

#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>

#include "widgets/translation/lng_translate_dialog.h"
#include "widgets/help_viewer.h"
#include "volume/helpers/message_boxes.h"
#include "volume/helpers/program_context.h"

namespace cv::hub {
namespace {

constexpr int kTemplate = 381;
constexpr int kLetterRadio = 10931;
constexpr int kFolderRadio = 10932;
constexpr int kLetterList = 11112;
constexpr int kFolderEdit = 10841;
constexpr int kFolderBrowse = 10933;
constexpr int kHelp = 32651;

// Looks up the program's text for a key, which is used for messages and the help file name.
const char* Text(const char* key) { return volume::ProgramTextMap().Get(key); }

}  // namespace

int CMountPointDialog::DoModal(QWidget* parent, MountTarget& mountPoint, bool foldersAllowed) {
    // OnInit reads mountPoint_ during kInitDialog, so it must be set before the base DoModal runs.
    // It is cleared afterwards so no pointer to the caller's object outlives the call.
    mountPoint_ = &mountPoint;
    foldersAllowed_ = foldersAllowed;
    const int result = CWINAPIDlg::DoModal(kTemplate, parent);
    mountPoint_ = nullptr;
    // Any result other than 1, such as a close or a failed run, is reported as 2, so callers see
    // only OK or Cancel.
    return result == 1 ? 1 : 2;
}

int CMountPointDialog::HandleMessage(const DialogEvent& event) {
    switch (event.message) {
        case DialogMessage::kInitDialog: OnInit(); return 1;
        case DialogMessage::kCommand:
            switch (event.id) {
                // The letter radio is always honoured. The folder radio is honoured only when
                // folders are allowed.
                case kLetterRadio: SetFolderMode(false); break;
                case kFolderRadio:
                    if (foldersAllowed_) SetFolderMode(true);
                    break;
                case kFolderBrowse: BrowseFolder(); break;
                // OK and Cancel return at once without UpdateOk; a refused OK leaves the button
                // state as it was.
                case 1: OnOk(); return 0;
                case 2: EndDialog(2); return 0;
                case kHelp: volume::ShowHtmlHelp(window(), Text("STR_HELP_FILE"), "Server_tab.htm", 0); break;
                default: break;
            }
            // Every other command, unknown ids included, refreshes OK so it follows the current
            // mode and folder text.
            UpdateOk();
            return 0;
        case DialogMessage::kSysClose: EndDialog(2); return 0;
        default: return 0;
    }
}

void CMountPointDialog::OnInit() {
    volume::LngTranslateDialog(Form(), kTemplate);
    // The drive masks are read when the dialog opens, not when it is constructed.
    choice_ = std::make_unique<MountPointChoice>(*mountPoint_, foldersAllowed_, driver_.LogicalDrives(),
                                                 driver_.MountedDrivesMask());
    if (auto* list = qobject_cast<QComboBox*>(Control(kLetterList))) {
        for (const std::string& letter : choice_->Letters()) list->addItem(QString::fromStdString(letter));
        // InitialLetter may be -1, which leaves the combo without a selection; OK then passes -1
        // and gets kNoLetter.
        list->setCurrentIndex(choice_->InitialLetter());
    }
    // The folder controls start disabled. The next steps re-enable the radio when folders are
    // allowed, and SetFolderMode enables the edit and browse button.
    for (const int id : {kFolderRadio, kFolderEdit, kFolderBrowse}) {
        if (QWidget* control = Control(id)) control->setEnabled(false);
    }
    if (auto* edit = qobject_cast<QLineEdit*>(Control(kFolderEdit))) {
        // OK follows the folder text as it is typed, not only after a command.
        QObject::connect(edit, &QLineEdit::textChanged, edit, [this] { UpdateOk(); });
    }
    if (QWidget* radio = Control(kFolderRadio)) radio->setEnabled(foldersAllowed_);
    if (choice_->InitialFolderMode()) {
        if (auto* edit = qobject_cast<QLineEdit*>(Control(kFolderEdit))) {
            // The text is set before SetFolderMode, so the UpdateOk inside it sees the folder and
            // enables OK.
            edit->setText(QString::fromStdString(choice_->InitialFolder()));
        }
        SetFolderMode(true);
    } else {
        SetFolderMode(false);
    }
}

void CMountPointDialog::SetFolderMode(bool on) {
    folderMode_ = on;
    if (auto* radio = qobject_cast<QAbstractButton*>(Control(on ? kFolderRadio : kLetterRadio))) {
        radio->setChecked(true);
    }
    // The list is disabled in folder mode, but its selection stays and is still passed to Accept.
    if (QWidget* list = Control(kLetterList)) list->setEnabled(!on);
    for (const int id : {kFolderEdit, kFolderBrowse}) {
        if (QWidget* control = Control(id)) control->setEnabled(on && foldersAllowed_);
    }
    UpdateOk();
}

void CMountPointDialog::UpdateOk() {
    const auto* edit = qobject_cast<QLineEdit*>(Control(kFolderEdit));
    const std::string folder = edit != nullptr ? edit->text().toStdString() : std::string();
    // choice_ is null before OnInit, and OK stays disabled until then.
    if (QWidget* ok = Control(1)) ok->setEnabled(choice_ != nullptr && choice_->OkEnabled(folderMode_, folder));
}

void CMountPointDialog::BrowseFolder() {
    auto* edit = qobject_cast<QLineEdit*>(Control(kFolderEdit));
    if (edit == nullptr) return;
    QFileDialog browser(window(), QString::fromUtf8(Text("Choose directory")), edit->text());
    // Qt's own dialog is used, and it offers only directories, starting from the edit's current
    // text.
    browser.setOption(QFileDialog::DontUseNativeDialog);
    browser.setFileMode(QFileDialog::Directory);
    browser.setOption(QFileDialog::ShowDirsOnly);
    if (browser.exec() == QDialog::Accepted && !browser.selectedFiles().isEmpty()) {
        // Setting the text fires textChanged, which updates OK through the connection made in
        // OnInit.
        edit->setText(browser.selectedFiles().constFirst());
    }
}

void CMountPointDialog::OnOk() {
    const auto* edit = qobject_cast<QLineEdit*>(Control(kFolderEdit));
    const auto* list = qobject_cast<QComboBox*>(Control(kLetterList));
    MountTarget chosen;
    const MountPointVerdict verdict =
        choice_->Accept(folderMode_, edit != nullptr ? edit->text().toStdString() : std::string(),
                        list != nullptr ? list->currentIndex() : -1, chosen);
    switch (verdict) {
        case MountPointVerdict::kEmptyFolder:
            volume::ShowBox({Text("Enter a valid folder name"), volume::kProductName});
            return;
        case MountPointVerdict::kNotAFolder:
            volume::ShowBox({Text("Entered path name is not valid"), volume::kProductName});
            return;
        // When no letter is selected, the dialog stays open without a message.
        case MountPointVerdict::kNoLetter: return;
        case MountPointVerdict::kChosen:
            *mountPoint_ = chosen;
            EndDialog(1);
            return;
    }
}

}  // namespace cv::hub
