/*
 * Runs the mount dialog around template 109. Mount either tries QuickMount with the given
 * parameters and returns at once on success, or fills params_ with defaults and shows the dialog
 * modally. HandleMessage then routes init, paint, command and close events to the On* handlers.
 * Every edit, key-source change and handled command ends in UpdateMountButton, which reads the
 * form and applies MountButtonEnabled. Pressing Mount hands the form, the key group and this
 * object (as the MountView that can move focus) to MountProcedure, whose outcome decides how the
 * dialog ends.
 */
#include "cvhub/mount/mount_dialog.h"

#include <QAbstractButton>
#include <QDialog>
#include <QIcon>
#include <QLineEdit>
#include <QShortcut>

#include "cvhub/common/program_flags.h"
#include "cvhub/mount/image_probes.h"
#include "cvhub/mount/mount_point_dialog.h"
#include "cvhub/mount/mounted_notice.h"
#include "cvhub/mount/quick_mount.h"
#include "cvhub/skin/textures.h"
#include "widgets/translation/lng_translate_dialog.h"
#include "widgets/file_dialogs.h"
#include "widgets/help_viewer.h"
#include "volume/helpers/program_context.h"
#include "volume/settings/key_mode_setting.h"
#include "volume/settings/settings_store.h"
#include "client/shell/shell_traces.h"

namespace cv::hub {
namespace {

constexpr int kTemplate = 109;
constexpr int kHeader = 336;
constexpr int kTexture = 332;
constexpr int kImageEdit = 1082;
constexpr int kImageBrowse = 1083;
constexpr int kMountPointEdit = 3060;
constexpr int kMountPointBrowse = 1058;
constexpr int kReadOnly = 1085;
constexpr int kStartup = 1086;
constexpr int kMountButton = 1080;
constexpr int kCancelButton = 1081;
constexpr int kHelpButton = 1094;

CLogger& Log() { return volume::ProgramLogger(); }

QString Q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// The seven ids are passed to volume::SourceControls as they stand, so any dialog that reuses this
// layout must carry controls with those ids.
volume::KeyInputLayout MountKeyLayout() {
    volume::KeyInputLayout layout = volume::SourceControls(1149, 1150, 1174, 3005, 1170, 1153, 1154);
    layout.typeLetter = 'I';
    return layout;
}

CMount::CMount(MountDriver& driver) : driver_(driver) {}

int CMount::Mount(QWidget* parent, const MountParams* params) {
    // Remembered for OnInit, which proposes a free drive letter only when Mount got no parameters.
    paramsGiven_ = params != nullptr;
    // Cleared first, so a cancelled or failed call never reports the previous call's parameters.
    mounted_.reset();
    if (params != nullptr) {
        params_ = *params;
        // When QuickMount fails, the dialog is shown with params_ as given, so the user can
        // correct them.
        if (QuickMount(driver_, params_)) {
            mounted_ = params_;
            TellMountedInTray(params_.mountPoint.Text());
            return kMountDialogMounted;
        }
    } else {
        params_ = MountParams{};
        params_.launchStartup = volume::GetStartup();
        // This Z: target never reaches the edit: with no image path, OnInit leaves the edit alone
        // until it writes the highest free letter.
        params_.mountPoint = *LetterTarget('Z');
        ApplyDefaultKeySources(params_);
    }
    return DoModal(kTemplate, parent);
}

int CMount::HandleMessage(const DialogEvent& event) {
    switch (event.message) {
        case DialogMessage::kInitDialog: OnInit(); return 1;
        case DialogMessage::kEraseBackground:
            // The header and texture are painted only under the new interface; under the old one
            // the handler returns 0 and paints nothing itself.
            if (!UseNewInterface()) return 0;
            Textures_PaintBackground(window(), *event.painter, kHeader, kTexture);
            return 1;
        case DialogMessage::kCommand:
            switch (event.id) {
                case kImageBrowse: OnBrowseImage(); break;
                case kMountPointBrowse: OnBrowseMountPoint(); break;
                // Command id 2 is handled the same way as the cancel button.
                case 2:
                case kCancelButton: OnCancel(); return 0;
                case kHelpButton: OnHelp(); break;
                // Mount and cancel return without UpdateMountButton because either may have ended
                // the dialog; OnMount updates the button itself when the dialog stays.
                case kMountButton: OnMount(); return 0;
                default:
                    // The key-source group takes its own controls' commands.
                    break;
            }
            // Browse and help commands, and the commands the key-source group takes, re-evaluate
            // the Mount button, since any of them may have changed a field.
            UpdateMountButton();
            return 0;
        case DialogMessage::kSysClose: OnCancel(); return 0;
        // The key group's passwords are wiped when the window is destroyed, however the dialog
        // ended.
        case DialogMessage::kDestroy: group_.WipePasswords(); return 0;
        default: return 0;
    }
}

// The edits are filled from params_ before their textChanged handlers are connected, and the
// button is first evaluated only after group_.Init, whose state it reads. The free letter written
// at the end does go through the handler.
void CMount::OnInit() {
    volume::LngTranslateDialog(Form(), kTemplate);
    window()->setWindowIcon(QIcon(QStringLiteral(":/icons/128.png")));
    auto* imageEdit = qobject_cast<QLineEdit*>(Control(kImageEdit));
    auto* pointEdit = qobject_cast<QLineEdit*>(Control(kMountPointEdit));
    // The image and mount point from params_ are shown only when the image path names a regular
    // file; otherwise both edits stay empty here.
    if (IsImageFile(params_.imagePath)) {
        if (imageEdit != nullptr) imageEdit->setText(Q(params_.imagePath));
        if (!params_.mountPoint.IsEmpty()) {
            CV_LOG(Log(), "Mount info is vaild and = '%s' [%d]\n", params_.mountPoint.Text().c_str(),
                   params_.mountPoint.slot);
            if (pointEdit != nullptr) pointEdit->setText(Q(params_.mountPoint.Text()));
        }
    }
    if (auto* box = qobject_cast<QAbstractButton*>(Control(kReadOnly))) box->setChecked(params_.readOnly);
    if (auto* box = qobject_cast<QAbstractButton*>(Control(kStartup))) box->setChecked(params_.launchStartup);

    volume::KeyInputLayout layout = MountKeyLayout();
    layout.passwordChosen = params_.usePassword;
    layout.tokenChosen = params_.useToken;
    layout.keyFileChosen = params_.useKeyFile;
    layout.keyFilePath = params_.keyFilePath;
    group_.Init(Form(), &layout, nullptr);
    group_.SetChangeHandler([this] { UpdateMountButton(); });
    // Loaded into the group after Init, so a key mode saved for this image wins over the sources
    // taken from params_; false means no fallback to the saved default.
    ApplySavedKeyMode(params_.imagePath, false);

    for (QLineEdit* edit : {imageEdit, pointEdit}) {
        if (edit != nullptr) QObject::connect(edit, &QLineEdit::textChanged, edit, [this] { UpdateMountButton(); });
    }
    auto* help = new QShortcut(QKeySequence::HelpContents, window());
    QObject::connect(help, &QShortcut::activated, window(), [this] { OnHelp(); });

    if (UseNewInterface()) DressDialog(Form(), window(), kHeader, kTexture);
    window()->raise();
    window()->activateWindow();
    group_.FocusPassword();
    UpdateMountButton();
    // The mount-point edit and its browse button are enabled explicitly, whatever state the
    // template or the key group left them in.
    for (const int id : {kMountPointEdit, kMountPointBrowse}) {
        if (QWidget* control = Control(id)) control->setEnabled(true);
    }
    if (!paramsGiven_ && pointEdit != nullptr) {
        // Letters in either mask count as taken; a result of 0 means no letter is free and leaves
        // the edit empty.
        const char letter = HighestFreeLetter(driver_.LogicalDrives(), driver_.MountedDrivesMask());
        pointEdit->setText(letter != 0 ? Q(std::string(1, letter) + ":") : QString());
    }
    CV_LOG(Log(), "Mount dialog has initialized\n");
}

// orDefault is true only after browsing for an image, so a newly chosen image without its own
// saved mode falls back to the saved default. At init, the group keeps the sources from params_
// instead.
void CMount::ApplySavedKeyMode(const std::string& imagePath, bool orDefault) {
    volume::KeyModeSetting saved;
    if ((!imagePath.empty() && saved.LoadForImage(imagePath)) || (orDefault && saved.LoadDefault())) {
        group_.LoadKeyMode(&saved);
    }
}

// A missing control, or one of another type, leaves its MountForm field at its default rather than
// failing.
MountForm CMount::ReadForm() const {
    MountForm form;
    if (const auto* edit = qobject_cast<QLineEdit*>(Control(kImageEdit))) form.imagePath = edit->text().toStdString();
    if (const auto* edit = qobject_cast<QLineEdit*>(Control(kMountPointEdit))) {
        form.mountPointText = edit->text().toStdString();
    }
    if (const auto* box = qobject_cast<QAbstractButton*>(Control(kReadOnly))) form.readOnly = box->isChecked();
    if (const auto* box = qobject_cast<QAbstractButton*>(Control(kStartup))) form.launchStartup = box->isChecked();
    return form;
}

void CMount::UpdateMountButton() {
    QWidget* button = Control(kMountButton);
    if (button == nullptr) return;
    const MountForm form = ReadForm();
    button->setEnabled(
        MountButtonEnabled({form.imagePath, form.mountPointText, group_.GetKeyMode(true), group_.Fill()}));
}

void CMount::OnBrowseImage() {
    auto* edit = qobject_cast<QLineEdit*>(Control(kImageEdit));
    volume::BrowseForImage(window(), edit);
    if (edit == nullptr) return;
    const std::string image = edit->text().toStdString();
    ApplySavedKeyMode(image, true);
    // A nonzero value is taken as a drive letter and replaces the mount point: 'E' becomes "E:".
    // Zero leaves the mount point as typed.
    if (const uint32_t letter = volume::GetDriveParameters(image); letter != 0) {
        if (auto* point = qobject_cast<QLineEdit*>(Control(kMountPointEdit))) {
            point->setText(Q(std::string(1, char(letter)) + ":"));
        }
    }
}

void CMount::OnBrowseMountPoint() {
    CV_LOG(Log(), "Mount: Browse for mount point\n");
    auto* edit = qobject_cast<QLineEdit*>(Control(kMountPointEdit));
    if (edit == nullptr) return;
    // Text that does not parse starts the chooser from an empty target; the edit changes only when
    // the chooser returns 1.
    MountTarget target = ParseMountPointText(edit->text().toStdString()).value_or(MountTarget{});
    CMountPointDialog chooser(driver_);
    if (chooser.DoModal(window(), target, true) == 1) edit->setText(Q(target.Text()));
}

void CMount::OnHelp() {
    CV_LOG(Log(), "User wants to see help on mounting\n");
    volume::ShowHtmlHelp(window(), volume::ProgramTextMap().Get("STR_HELP_FILE"), "4.3.html", 0);
}

void CMount::OnCancel() {
    CV_LOG(Log(), "User canceled mount\n");
    volume::ClearBrowseHistory();
    EndDialog(kMountDialogCancelled);
}

void CMount::OnMount() {
    MountProcedure procedure(driver_, group_, *this, window());
    const MountOutcome outcome = procedure.Run(ReadForm());
    status_ = procedure.LastStatus();
    // Replaced after every run of the procedure, not only after a mount, so MountedParams always
    // reflects the last attempt.
    mounted_ = procedure.MountedParams();
    switch (outcome) {
        case MountOutcome::kMounted:
            EndDialog(kMountDialogMounted);
            ShowMountedNotice(procedure.MountedAt().Text());
            break;
        case MountOutcome::kResumeRecrypt: EndDialog(kMountDialogResumeRecrypt); break;
        // The dialog stays open, and the button is re-evaluated for the form as it now stands.
        case MountOutcome::kStay: UpdateMountButton(); break;
    }
}

// MountView's hook, through which MountProcedure moves focus to the image field.
void CMount::FocusImagePath() {
    if (QWidget* edit = Control(kImageEdit)) edit->setFocus();
}

void CMount::FocusMountPoint() {
    if (QWidget* edit = Control(kMountPointEdit)) edit->setFocus();
}

}  // namespace cv::hub
