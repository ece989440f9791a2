/*
 * Builds the start page: loads dialog template 106 into a form, translates it, takes its caption
 * as the window title, and connects the mount and create buttons and the help key to the callbacks
 * in MountCreateActions. If the template cannot be loaded, the constructor returns early and
 * leaves a page with no layout, no connected buttons and a null form().
 */
#include "cvhub/mount/mount_create_page.h"

#include <QIcon>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include "widgets/translation/lng_translate_dialog.h"
#include "platform/dialogs/dialog_template.h"
#include "widgets/help_viewer.h"
#include "volume/helpers/program_context.h"

namespace cv::hub {
namespace {

constexpr int kTemplate = 106;
constexpr int kMountButton = 1050;
constexpr int kCreateButton = 1051;

CLogger& Log() { return volume::ProgramLogger(); }

}  // namespace

CMountCreatePage::CMountCreatePage(MountCreateActions actions, QWidget* parent)
    : QWidget(parent), actions_(std::move(actions)) {
    CV_LOG(Log(), "CMountCreatePage::CMountCreatepage\n");
    setWindowIcon(QIcon(QStringLiteral(":/icons/128.png")));
    form_ = dialogs::LoadDialogTemplate(kTemplate, this);
    // Everything below needs the form, so nothing is wired when the template is missing.
    if (form_ == nullptr) return;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(form_);
    volume::LngTranslateDialog(form_, kTemplate);
    // The page's title is its caption.
    setWindowTitle(form_->windowTitle());
    if (auto* mount = qobject_cast<QPushButton*>(dialogs::ControlById(form_, kMountButton))) {
        mount->setEnabled(true);
        connect(mount, &QPushButton::clicked, this, [this] {
            CV_LOG(Log(), "MountCreatePage: user wants to mount a volume\n");
            // An empty std::function is skipped, so a page built without this action has a button
            // that does nothing.
            if (actions_.mountImage) actions_.mountImage(this);
        });
    }
    if (auto* create = qobject_cast<QPushButton*>(dialogs::ControlById(form_, kCreateButton))) {
        create->setEnabled(true);
        connect(create, &QPushButton::clicked, this, [this] {
            CV_LOG(Log(), "MountCreatePage: user wants to create another volume\n");
            if (actions_.createImage) actions_.createImage(this, std::string());
        });
    }
    // The shortcut belongs to this page, so the help key works while the page's window is active,
    // as well as through ShowHelp called from outside.
    auto* help = new QShortcut(QKeySequence::HelpContents, this);
    connect(help, &QShortcut::activated, this, [this] {
        CV_LOG(Log(), "MountCreatePage: user wants to see help\n");
        ShowHelp();
    });
}

void CMountCreatePage::ShowHelp() {
    volume::ShowHtmlHelp(this, volume::ProgramTextMap().Get("STR_HELP_FILE"), "4.2.html", 0);
}

}  // namespace cv::hub
