/*
 * Runs the change key dialog for one image path. Init makes two key-source groups through the
 * injected factory, one for the current key and one for the new key, and wires the path edit and
 * F1. HandleMessage then routes commands, background paints and destruction. Change builds both
 * keys into secure buffers and lets ReleaseMountedImage settle a mounted image first. It then
 * calls ChangePassword and shows the outcome. The current group's passwords are wiped after each
 * attempt, and both groups' passwords when the dialog is destroyed.
 */
#include "cvhub/keychange/change_key_dialog.h"

#include <QDialog>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>

#include "cvhub/common/program_flags.h"
#include "cvhub/skin/textures.h"
#include "widgets/translation/lng_translate_dialog.h"
#include "platform/base/last_error.h"
#include "widgets/file_dialogs.h"
#include "widgets/help_viewer.h"
#include "volume/headerfile/change_password.h"
#include "volume/helpers/message_boxes.h"
#include "volume/helpers/program_context.h"
#include "volume/keys/key_build.h"
#include "cvhub/common/program_text.h"

namespace cv::hub {
namespace {

// kPathEdit is looked up with Control. kBrowse and kHelp arrive as command ids.
enum Control {
    kPathEdit = 1180,
    kBrowse = 1181,
    kHelp = 1200,
};
// Passed to DressDialog and Textures_PaintBackground, which are used only with the new interface.
constexpr int kHeader = 340;
constexpr int kTexture = 332;
constexpr int kHelpCommand = 9;  // F1 and the sheet's Help

CLogger& Log() { return volume::ProgramLogger(); }

}  // namespace

CChangePass::CChangePass(KeySourceControlsFactory keyControls, bool tokenConfigured, MountedImages* mounted)
    : factory_(std::move(keyControls)), tokenConfigured_(tokenConfigured), mounted_(mounted) {}

int CChangePass::HandleMessage(const DialogEvent& event) {
    switch (event.message) {
        case DialogMessage::kInitDialog: Init(); return 1;
        case DialogMessage::kCommand:
            // The enable state is refreshed before every command runs. It is refreshed again after
            // Browse, because Browse may have filled the path.
            UpdateChangeButton();
            switch (event.id) {
                case kBrowse:
                    volume::BrowseForImage(window(), qobject_cast<QLineEdit*>(Control(kPathEdit)));
                    UpdateChangeButton();
                    break;
                case kCancel:
                case 2: EndDialog(kCancel); break;
                case kHelp:
                case kHelpCommand:
                    CV_LOG(Log(), "ChangePass: user wants to see help\n");
                    volume::ShowHtmlHelp(window(), ProgramText("STR_HELP_FILE"), "4.7.html", 0);
                    break;
                case kChange: Change(); break;
                default: break;  // the key-source controls handle their own
            }
            return 0;
        case DialogMessage::kSysClose: EndDialog(kCancel); return 0;
        case DialogMessage::kEraseBackground:
            // Returns 1 only when it has painted the skinned background itself.
            if (!UseNewInterface()) return 0;
            Textures_PaintBackground(window(), *event.painter, kHeader, kTexture);
            return 1;
        case DialogMessage::kDestroy:
            // Either group may be null if the factory was empty or returned nothing. The passwords
            // are wiped before the groups are destroyed.
            if (oldKey_) oldKey_->WipePasswords();
            if (newKey_) newKey_->WipePasswords();
            oldKey_.reset();
            newKey_.reset();
            return 0;
        default: return 0;
    }
}

void CChangePass::Init() {
    volume::LngTranslateDialog(Form(), kTemplate);
    if (UseNewInterface()) DressDialog(Form(), window(), kHeader, kTexture);
    if (factory_) {
        oldKey_ = factory_(KeyGroupLayout::kOldKey);
        newKey_ = factory_(KeyGroupLayout::kNewKey);
    }
    // The groups get an empty callback because the Change button depends only on the path text.
    if (oldKey_) oldKey_->Attach(Form(), [] {});
    if (newKey_) newKey_->Attach(Form(), [] {});
    if (auto* path = qobject_cast<QLineEdit*>(Control(kPathEdit))) {
        QObject::connect(path, &QLineEdit::textChanged, window(), [this] { UpdateChangeButton(); });
    }
    // F1 asks for the same help as the Help button.
    auto* help = new QShortcut(QKeySequence::HelpContents, window());
    // Routes F1 through HandleMessage as command kHelpCommand, which logs the request and opens
    // help page 4.7.html.
    QObject::connect(help, &QShortcut::activated, window(), [this] { PostDialogCommand(window(), kHelpCommand); });
    UpdateChangeButton();
}

void CChangePass::UpdateChangeButton() {
    const auto* path = qobject_cast<QLineEdit*>(Control(kPathEdit));
    // The key groups are not consulted here. An empty or refused key is found only when Change
    // builds it.
    if (QWidget* change = Control(kChange)) change->setEnabled(path != nullptr && !path->text().isEmpty());
}

void CChangePass::Change() {
    CV_LOG(Log(), "Start changing password\n");
    auto* pathEdit = qobject_cast<QLineEdit*>(Control(kPathEdit));
    // An empty path only moves focus to the edit. Nothing is built or shown.
    if (pathEdit == nullptr || pathEdit->text().isEmpty()) {
        if (pathEdit != nullptr) pathEdit->setFocus();
        return;
    }
    // Without both groups there is no key to build, so the click does nothing.
    if (!oldKey_ || !newKey_) return;
    const std::string path = pathEdit->text().toStdString();
    volume::CSecureMemory oldKey(volume::kKeyMaterialSize), newKey(volume::kKeyMaterialSize);
    uint32_t oldLength = 0, newLength = 0;
    // Each buffer holds kKeyMaterialSize bytes. A failed allocation is reported as out of memory
    // before any key is built.
    if (oldKey.data() == nullptr || newKey.data() == nullptr) {
        volume::ShowErrorMessage(ProgramText("STR_NO_MEMORY"));
        return;
    }
    // The new key first: its rules speak to the user; the current key is read quietly.
    CV_LOG(Log(), "Build keys\n");
    // Short-circuit: when the new key is refused, the current key is never built and nothing
    // further is shown from here.
    if (!newKey_->BuildKey(newKey, newLength) || !oldKey_->BuildKey(oldKey, oldLength)) return;

    // A mounted image's file is the mount service's until the disk is dismounted.
    const MountedImageStep mountedStep =
        mounted_ != nullptr ? ReleaseMountedImage(*mounted_, path, oldKey.data(), oldLength) : MountedImageStep::kFree;
    // kKept means the user said No or the dismount failed. The user has already been told, so the
    // file is left alone.
    if (mountedStep == MountedImageStep::kKept) return;
    CV_LOG(Log(), "Change password...\n");
    // A wrong key found on the mounted header skips ChangePassword entirely and falls into the
    // wrong-key message below.
    const int result = mountedStep == MountedImageStep::kWrongKey
                           ? volume::kChangePasswordWrongKey
                           : volume::ChangePassword(path, oldKey.data(), oldLength, newKey.data(), newLength, true);
    // Saved before logging and freeing, and restored just before the error box. This way the box
    // reports ChangePassword's own error.
    const uint32_t error = GetLastError();
    CV_LOG(Log(), "ChangePassword returned %d\n", result);
    // Both key buffers are freed whatever the result was.
    oldKey.Free();
    newKey.Free();
    // Only the current key is typed again after a failure: the new key the
    // user chose stays in its group (wiped when the dialog goes).
    oldKey_->WipePasswords();
    switch (result) {
        case volume::kChangePasswordOk:
            volume::ShowBox({ProgramText("STR_PASS_CHANGED"), volume::kProductName, volume::BoxIcon::kInformation,
                             volume::BoxButtons::kOk});
            // Only success closes the dialog, with kChange as its result. Every failure leaves it
            // open for another try.
            EndDialog(kChange);
            break;
        case volume::kChangePasswordWrongKey:
            // A configured token changes only the wording of the message.
            volume::ShowErrorMessage(ProgramText(tokenConfigured_ ? "STR_INVALID_PASS_ELKEY" : "STR_INVALID_PASS"));
            oldKey_->FocusPassword();
            break;
        default:
            SetLastError(error);
            volume::ShowLastErrorMessage(ProgramText("STR_ERROR_IN_CHANGING_PASS"));
            break;
    }
}

}  // namespace cv::hub
