/*
 * Runs the image creation wizard. DoModal fills a WizardState that every page shares with the
 * caller's request, the wizard type, and the injected runners or their defaults. It then builds a
 * modern-style QWizard with translated buttons, a header picture, a help handler and a caption
 * that follows the current page. Pages 0 to 5 are added by id, with the welcome page only for the
 * first-time type. exec blocks until the wizard ends, and state.finished is returned.
 * GatherRandomData is the default random data runner.
 */
#include "cvhub/wizard/create_wizard.h"

#include <QGuiApplication>
#include <QIcon>
#include <QScreen>
#include <QTimer>
#include <QWizard>

#include <filesystem>

#include "cvhub/common/program_flags.h"
#include "cvhub/common/program_text.h"
#include "cvhub/dialogs/key_manager_call.h"
#include "cvhub/dialogs/wizard_help.h"
#include "cvhub/randomdata/generator_feed.h"
#include "cvhub/randomdata/random_data_dialog.h"
#include "cvhub/skin/picture.h"
#include "cvhub/skin/skin_resources.h"
#include "cvhub/wizard/image_file_logic.h"
#include "cvhub/wizard/wizard_pages.h"
#include "widgets/help_viewer.h"
#include "volume/helpers/product_name.h"
#include "volume/helpers/program_context.h"

namespace cv::hub {
namespace {

// Size asked of the random data dialog, in bytes.
constexpr uint32_t kRandomDataBytes = 2048;
// The dialog result that counts as confirmation in GatherRandomData.
constexpr int kIdOk = 1;
constexpr const char* kHeaderPicture = "WizardIcon.bmp";
// Resource ids of the skin's header bitmaps, one for the first-time type and one for the casual
// type.
constexpr int kFirstTimeHeader = 8001;
constexpr int kCasualHeader = 8004;

void LabelButtons(QWizard& wizard) {
    wizard.setButtonText(QWizard::BackButton, ProgramQText("STR_BUTTON_BACK"));
    wizard.setButtonText(QWizard::NextButton, ProgramQText("STR_BUTTON_NEXT"));
    wizard.setButtonText(QWizard::CancelButton, ProgramQText("STR_BUTTON_CANCEL"));
    wizard.setButtonText(QWizard::FinishButton, ProgramQText("STR_BUTTON_CREATE"));
}

// The help page of the current page: the algorithms have their own topic.
void ShowPageHelp(QWizard& wizard) {
    // Page ids are those given to setPage in DoModal: 2 is the size page and 3 is the algorithms
    // page.
    const int page = wizard.currentId();
    if (page == 2) {
        CV_LOG(volume::ProgramLogger(), "User wants to see help on sparse images\n");
    } else {
        CV_LOG(volume::ProgramLogger(), "User wants to see help on create page %d\n", page);
    }
    const std::string helpFile = ProgramText("STR_HELP_FILE");
    // Page 3 opens its own help topic; every other page opens one shared topic.
    volume::ShowHtmlHelp(&wizard, helpFile, page == 3 ? "приложениеБ.html" : "4.2.html", 0);
}

// The caption is the title of the page shown.
void ShowPageCaption(QWizard& wizard) {
    // A page that is not a WizardPage, or that gives an empty caption, shows the product name
    // instead.
    const auto* page = dynamic_cast<const WizardPage*>(wizard.currentPage());
    const QString caption = page != nullptr ? page->caption() : QString();
    wizard.setWindowTitle(caption.isEmpty() ? QString::fromUtf8(volume::kProductName) : caption);
}

}  // namespace

CreateWizard::CreateWizard(bool firstTime) : firstTime_(firstTime) {}

bool CreateWizard::DoModal(QWidget* parent, volume::ImageCreateRequest& request) {
    CV_LOG(volume::ProgramLogger(), "CreateWizard is being created, type = %s\n", firstTime_ ? "First-time" : "Casual");
    // The default path gives the image file page a folder, and that page proposes the first free
    // ImageN.grd name in it.
    if (request.path.empty()) request.path = (std::filesystem::path(HomeFolder()) / "Image1.grd").string();
    // Every page holds a reference to state. The wizard is declared after state, so the wizard and
    // its pages are destroyed before state is.
    WizardState state;
    state.request = &request;
    state.firstTime = firstTime_;
    state.keySources = keySources_;
    // Runners the caller did not set fall back to defaults here: GatherRandomData, and the key
    // manager in mode 0.
    state.randomData = randomData_ ? randomData_ : RandomDataRunner(&GatherRandomData);
    state.keyManager = keyManager_ ? keyManager_ : KeyManagerRunner([](QWidget* owner) { RunKeyManager(owner, 0); });
    state.create = create_;

    QWizard wizard(parent);
    wizard.setWizardStyle(QWizard::ModernStyle);
    wizard.setOption(QWizard::NoBackButtonOnStartPage, true);
    wizard.setWindowTitle(QString::fromUtf8(volume::kProductName));
    wizard.setWindowIcon(QIcon(QStringLiteral(":/icons/128.png")));
    LabelButtons(wizard);
    // The header picture: the skin's own for each type, else the bitmap of the language folder.
    if (UseNewInterface()) {
        CPicture header;
        // A bitmap that fails to load leaves the logo empty.
        if (header.LoadFromResource(firstTime_ ? kFirstTimeHeader : kCasualHeader, "BITMAP")) {
            wizard.setPixmap(QWizard::LogoPixmap, QPixmap::fromImage(header.GetBitmapCopy()));
        }
    } else {
        wizard.setPixmap(QWizard::LogoPixmap, QPixmap::fromImage(LanguageBitmap(kHeaderPicture)));
    }
    // The help handler reads currentId only when help is asked for, so it always matches the page
    // shown.
    AddWizardHelp(wizard, [&wizard] { ShowPageHelp(wizard); });
    // Each page change retitles the window; the product name set above stands until the first
    // change is reported.
    QObject::connect(&wizard, &QWizard::currentIdChanged, &wizard, [&wizard] { ShowPageCaption(wizard); });
    // These ids match the numbers each page passes to WizardPage and the ids ShowPageHelp tests.
    // The casual wizard has no page 0 and starts at 1.
    if (firstTime_) wizard.setPage(0, new WelcomePage(state));
    wizard.setPage(1, new ImageFilePage(state));
    wizard.setPage(2, new SizePage(state));
    wizard.setPage(3, new AlgorithmsPage(state));
    wizard.setPage(4, new KeyPage(state));
    wizard.setPage(5, new SummaryPage(state));
    wizard.setStartId(firstTime_ ? 0 : 1);
    if (firstTime_) {
        // The first-time wizard opens in the middle of the screen, in front.
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            wizard.adjustSize();
            wizard.move(screen->availableGeometry().center() - wizard.rect().center());
        }
    }
    // Posting onShown_ on a zero-delay timer runs it only once exec has started the event loop, so
    // the hook finds the wizard up and can drive it.
    if (onShown_) QTimer::singleShot(0, &wizard, [this, &wizard] { onShown_(wizard); });
    wizard.exec();
    // The result is state.finished rather than the return value of exec.
    return state.finished;
}

// Opens the random data dialog, asking for kRandomDataBytes. Only a confirmed dialog feeds its
// points to the generator; a cancelled one adds nothing and returns false.
bool GatherRandomData(QWidget* owner) {
    CRndGenDlg dialog;
    dialog.SetWanted(kRandomDataBytes);
    if (dialog.DoModal(CRndGenDlg::kTemplate, owner) != kIdOk) return false;
    AddPointsToGenerator(dialog.points());
    return true;
}

}  // namespace cv::hub
