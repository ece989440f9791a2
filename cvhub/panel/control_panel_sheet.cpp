/*
 * Builds the old interface's control panel from a menu bar, a tab widget and a row of Close and
 * Help buttons. Tab 0 always holds the start page and every later tab holds a drive page. Buttons,
 * menu items and posted requests all go through OnCommand, which applies the drive pages, shows
 * help or hands the id to RunPanelCommand. Fill rebuilds the drive tabs only when the disk list no
 * longer matches them, and DrivePages relies on the start page staying at index 0.
 */
#include "cvhub/panel/control_panel_sheet.h"

#include <QHBoxLayout>
#include <QMenuBar>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "cvhub/common/program_flags.h"
#include "platform/dialogs/dialog_template.h"
#include "widgets/help_viewer.h"
#include "volume/helpers/product_name.h"
#include "volume/helpers/program_context.h"
#include "cvhub/dialogs/program_qtext.h"

namespace cv::hub {
namespace {

constexpr int kHelp = 9;
constexpr int kSheetHeightExtra = 33;

CLogger& Log() { return volume::ProgramLogger(); }

}  // namespace

ControlPanelSheet::ControlPanelSheet(PanelServices services, DrivePageServices pageServices, QWidget* startPage,
                                     QWidget* parent)
    : QWidget(parent), services_(std::move(services)), pageServices_(std::move(pageServices)) {
    auto* layout = new QVBoxLayout(this);
    menuBar_ = new QMenuBar(this);
    layout->setMenuBar(menuBar_);
    tabs_ = new QTabWidget(this);
    tabs_->setUsesScrollButtons(false);  // rows of tabs rather than arrows
    layout->addWidget(tabs_);
    // The start page's tab shows the page's caption.
    const QString startTitle = startPage != nullptr && !startPage->windowTitle().isEmpty()
                                   ? startPage->windowTitle()
                                   : QString::fromLatin1(volume::kProductName);
    // A null start page is replaced by an empty widget, so tab 0 always exists and the drive pages
    // always begin at index 1.
    tabs_->addTab(startPage != nullptr ? startPage : new QWidget(tabs_), startTitle);
    connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) {
        // A drive page is told when it becomes current; the cast skips the start page.
        if (auto* page = dynamic_cast<CDrivePage*>(tabs_->widget(index))) page->Activated();
    });
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    for (const auto& [id, key] : {std::pair{kClose, "STR_BUTTON_CLOSE"}, std::pair{kHelp, "STR_BUTTON_HELP"}}) {
        auto* button = new QPushButton(ProgramQText(key), this);
        button->setObjectName(dialogs::IdName(id));
        // The id is copied into the capture because C++17 lambdas cannot capture a structured
        // binding.
        connect(button, &QPushButton::clicked, this, [this, id = id] { OnCommand(id); });
        buttons->addWidget(button);
    }
    layout->addLayout(buttons);
    RebuildMenu();
    setMinimumSize(480, 360 + kSheetHeightExtra);
}

void ControlPanelSheet::RebuildMenu() {
    FillPanelMenuBar(*menuBar_, services_, [this](int id) { OnCommand(id); });
}

std::vector<CDrivePage*> ControlPanelSheet::DrivePages() const {
    std::vector<CDrivePage*> pages;
    // Starts at 1 to skip the start page.
    for (int index = 1; index < tabs_->count(); ++index) {
        if (auto* page = dynamic_cast<CDrivePage*>(tabs_->widget(index))) pages.push_back(page);
    }
    return pages;
}

void ControlPanelSheet::Fill(const std::vector<PanelDisk>& disks) {
    std::vector<CDrivePage*> pages = DrivePages();
    bool same = pages.size() == disks.size();
    // The pages must match the disks one for one and in the same order; any mismatch rebuilds all
    // of them.
    for (size_t index = 0; same && index < pages.size(); ++index) same = pages[index]->Matches(disks[index]);
    if (same) return;
    const int active = tabs_->currentIndex();
    while (tabs_->count() > 1) {
        QWidget* page = tabs_->widget(1);
        // removeTab only detaches the page, and deleteLater frees it once control returns to the
        // event loop.
        tabs_->removeTab(1);
        page->deleteLater();
    }
    for (const PanelDisk& disk : disks) {
        tabs_->addTab(new CDrivePage(disk, pageServices_, tabs_), QString::fromStdString(CDrivePage::Title(disk)));
    }
    // If tab 3 was active and only two tabs remain, the start page becomes active.
    tabs_->setCurrentIndex(active < tabs_->count() ? active : 0);
}

void ControlPanelSheet::ApplyDrivePages() {
    std::vector<CDrivePage*> pages = DrivePages();
    // Applies from the last tab back to the first.
    for (auto page = pages.rbegin(); page != pages.rend(); ++page) (*page)->ApplyChanges();
}

void ControlPanelSheet::OnCommand(int id, HeaderBackupRequest* request) {
    switch (id) {
        case kClose:
            CV_LOG(Log(), "Control Dialog: User pressed OK\n");
            ApplyDrivePages();
            // Close applies every drive page and then runs panel command 2 on the window.
            RunPanelCommand(services_, 2, window());
            return;
        case kApply:
            CV_LOG(Log(), "Control Dialog: User pressed APPLY\n");
            ApplyDrivePages();
            return;
        case kHelp: {
            CV_LOG(Log(), "Control Dialog: User wants to see help\n");
            // Help opens 4.1.html on a drive page and 4.2.html on the start page.
            const bool onDrivePage = dynamic_cast<CDrivePage*>(tabs_->currentWidget()) != nullptr;
            volume::ShowHtmlHelp(window(), volume::ProgramTextMap().Get("STR_HELP_FILE"),
                                 onDrivePage ? "4.1.html" : "4.2.html", 0);
            return;
        }
        default:
            // The menu bar is refilled only after an options command that ran successfully.
            if (RunPanelCommand(services_, id, window(), request) &&
                FindPanelCommand(id)->action == PanelAction::kOptions) {
                RebuildMenu();
            }
            return;
    }
}

}  // namespace cv::hub
