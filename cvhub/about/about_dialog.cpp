/*
 * Runs the About box. HandleMessage fills the controls through Init on kInitDialog, ends the box
 * with kOk on every button and on the close box, and sends the two link ids to Open. It paints the
 * textured background only under the new interface. Open hands an address to the injected opener,
 * or to the desktop opener when none was given, which reports failure with the STR_LINK_NOT_OPENED
 * text. ShowAboutBox runs a default-built box modally.
 */
#include "cvhub/about/about_dialog.h"

#include <QDialog>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrl>

#include "cvhub/common/program_flags.h"
#include "cvhub/dialogs/hyperlink_control.h"
#include "cvhub/skin/skin_resources.h"
#include "cvhub/skin/textures.h"
#include "cvhub/startup/program_version.h"
#include "widgets/desktop_opener.h"
#include "widgets/translation/lng_translate_dialog.h"

namespace cv::hub {
namespace {

constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;
constexpr int kLogo = 3057;
constexpr int kNotes = 1150;
constexpr int kVersion = 1151;
constexpr int kSupportLink = 1154;
constexpr int kWebLink = 1155;
constexpr int kHeader = 334;
constexpr int kTexture = 332;
constexpr const char* kLogoFile = "WizardCreate5.bmp";

}  // namespace

QString AboutVersionLine(const char* version, const char* build) {
    // The two-argument arg fills %1 and %2 in one pass, so a '%' inside the version text is not
    // substituted again.
    return QStringLiteral("Version %1 (Build %2)").arg(QString::fromUtf8(version), QString::fromUtf8(build));
}

CAboutDialog::CAboutDialog(std::function<bool(const QUrl&)> open, std::filesystem::path programFolder)
    : open_(std::move(open)), programFolder_(std::move(programFolder)) {}

CAboutDialog::~CAboutDialog() = default;

int CAboutDialog::HandleMessage(const DialogEvent& event) {
    switch (event.message) {
        case DialogMessage::kInitDialog: Init(); return 1;
        case DialogMessage::kCommand:
            // OK, Enter and Escape all end the box as its OK button does.
            if (event.id == kOk || event.id == kIdOk || event.id == kIdCancel) EndDialog(kOk);
            if (event.id == kSupportLink) Open(kSupportAddress);
            if (event.id == kWebLink) Open(kWebAddress);
            // Commands report 0 whether or not one of the ids matched.
            return 0;
        case DialogMessage::kSysClose: EndDialog(kOk); return 0;
        case DialogMessage::kEraseBackground:
            // Returning 0 leaves the message unhandled under the old interface; 1 tells the caller
            // the background was painted.
            if (!UseNewInterface()) return 0;
            Textures_PaintBackground(window(), *event.painter, kHeader, kTexture);
            return 1;
        default: return 0;
    }
}

void CAboutDialog::Init() {
    // The version text and the cleared notes are set after the translation, so those are what the
    // controls keep.
    volume::LngTranslateDialog(Form(), kTemplate);
    if (UseNewInterface()) DressDialog(Form(), window(), kHeader, kTexture);
    // qobject_cast yields null when the control is missing or of another type, and the step is
    // then skipped.
    if (auto* logo = qobject_cast<QLabel*>(Control(kLogo))) {
        const QImage picture = LanguageBitmap(kLogoFile, programFolder_);
        // A null image, as when the file is absent, leaves the label with no pixmap.
        if (!picture.isNull()) logo->setPixmap(QPixmap::fromImage(picture));
    }
    support_ = new HyperlinkControl(window());
    support_->Attach(window(), kSupportLink);
    web_ = new HyperlinkControl(window());
    web_->Attach(window(), kWebLink);
    if (auto* version = qobject_cast<QLabel*>(Control(kVersion))) {
        version->setText(AboutVersionLine(kProgramVersion, kProgramBuild));
    }
    if (auto* notes = qobject_cast<QPlainTextEdit*>(Control(kNotes))) {
        notes->clear();
        // With no caret and no focus policy, the notes field never takes focus from Ok.
        notes->setCursorWidth(0);
        notes->setFocusPolicy(Qt::NoFocus);
    }
    if (QWidget* ok = Control(kOk)) ok->setFocus();
}

void CAboutDialog::Open(const char* address) const {
    const QUrl url(QString::fromUtf8(address));
    // An empty std::function tests false, so the desktop opener is used.
    if (open_) {
        open_(url);
    } else {
        volume::OpenOnDesktop(url, "STR_LINK_NOT_OPENED", address);
    }
}

// The temporary box lives only through DoModal; its result is dropped.
void ShowAboutBox(QWidget* owner) { CAboutDialog().DoModal(CAboutDialog::kTemplate, owner); }

}  // namespace cv::hub
