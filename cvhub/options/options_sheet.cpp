/*
 * Hosts the options pages in one tabbed dialog. The constructor measures the largest template
 * first and gives every tab an empty holder of that minimum size, then makes only the start page.
 * The currentChanged handler makes each other page the first time its tab is opened. pages_ runs
 * parallel to table_ and to the tabs and holds null until a page is made; ApplyPages, UpdateApply
 * and Page all skip null slots. COptionsSheet rebuilds the table on each Run and shows the dialog
 * modally.
 */
#include "cvhub/options/options_sheet.h"

#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>
#include <memory>

#include "cvhub/common/program_flags.h"
#include "cvhub/common/program_text.h"
#include "cvhub/dialogs/property_pages.h"
#include "cvhub/skin/picture.h"
#include "platform/dialogs/dialog_template.h"
#include "widgets/translation/lng_translate_dialog.h"
#include "volume/settings/settings_store.h"

namespace cv::hub {
namespace {

constexpr int kOk = 1;
constexpr int kCancel = 2;

QString Text(const char* key) { return QString::fromStdString(ProgramText(key)); }

QPushButton* AddButton(QDialogButtonBox* box, int id, QDialogButtonBox::ButtonRole role) {
    auto* button = box->addButton(QString(), role);
    button->setObjectName(dialogs::IdName(id));
    return button;
}

// The room the largest page takes: each page's template as the page shows
// it (translated, below its header picture with the new interface),
// measured before any page is made, so that the sheet takes this size at
// once and a page made later never changes it.
QSize LargestPage(const std::vector<OptionsPageEntry>& table) {
    QSize largest;
    for (const OptionsPageEntry& entry : table) {
        // Loaded without a parent and held by unique_ptr, so each measuring copy is destroyed at
        // the end of its iteration; a missing template adds nothing.
        const std::unique_ptr<QWidget> form(dialogs::LoadDialogTemplate(entry.templateId));
        if (form == nullptr) continue;
        volume::LngTranslateDialog(form.get(), entry.templateId);
        QSize page = form->sizeHint();
        CPicture header;
        // The header height is added only when the picture actually loads.
        if (UseNewInterface() && header.LoadFromResource(entry.headerBitmap)) page.rheight() += header.height();
        largest = largest.expandedTo(page);
    }
    return largest;
}

}  // namespace

OptionsSheetDialog::OptionsSheetDialog(GeneralOptions& options, std::vector<OptionsPageEntry> table, int startPage,
                                       QWidget* parent)
    : QDialog(parent), options_(options), table_(std::move(table)), pages_(table_.size(), nullptr) {
    setWindowTitle(Text("STR_TITLE_OPTIONS"));
    auto* layout = new QVBoxLayout(this);
    tabs_ = new QTabWidget(this);
    // Every caption shows whole: the tab bar asks for its full width.
    tabs_->setUsesScrollButtons(false);
    tabs_->setElideMode(Qt::ElideNone);
    layout->addWidget(tabs_);
    // One size for every holder. For example, templates of 400x300 and 380x320 give each holder a
    // minimum of 400x320.
    const QSize pageSize = LargestPage(table_);
    for (const OptionsPageEntry& entry : table_) {
        auto* holder = new QWidget(tabs_);
        holder->setMinimumSize(pageSize);
        auto* holderLayout = new QVBoxLayout(holder);
        holderLayout->setContentsMargins(0, 0, 0, 0);
        tabs_->addTab(holder, Text(entry.captionKey));
    }
    auto* buttons = new QDialogButtonBox(this);
    auto* ok = AddButton(buttons, kOk, QDialogButtonBox::AcceptRole);
    AddButton(buttons, kCancel, QDialogButtonBox::RejectRole);
    apply_ = AddButton(buttons, kSheetApplyButton, QDialogButtonBox::ApplyRole);
    auto* help = AddButton(buttons, kSheetHelpButton, QDialogButtonBox::HelpRole);
    ok->setDefault(true);
    // Apply starts greyed out: nothing differs until a page emits Edited and UpdateApply finds a
    // change.
    apply_->setEnabled(false);
    layout->addWidget(buttons);
    // OK closes the dialog only when every made page accepted. Otherwise ApplyPages has already
    // switched to the refusing tab and the dialog stays open.
    connect(ok, &QPushButton::clicked, this, [this] {
        if (ApplyPages()) accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // HasChanges is asked again after applying, so the button greys out once no made page reports
    // a difference.
    connect(apply_, &QPushButton::clicked, this, [this] {
        ApplyPages();
        UpdateApply();
    });
    connect(help, &QPushButton::clicked, this, [this] { ShowHelp(false); });
    // Connected before setCurrentIndex, so a nonzero start page is made through this signal. The
    // explicit MakePage call covers start 0, where the index does not change and no signal fires;
    // otherwise that call is a no-op.
    connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) { MakePage(index); });
    // An out-of-range start falls back to the first tab; for example, 7 with five tabs opens page
    // 0.
    const int start = startPage >= 0 && startPage < tabs_->count() ? startPage : 0;
    tabs_->setCurrentIndex(start);
    MakePage(start);
}

void OptionsSheetDialog::MakePage(int index) {
    // A filled slot means the page already exists and keeps its edits across visits.
    if (index < 0 || size_t(index) >= table_.size() || pages_[size_t(index)] != nullptr) return;
    const OptionsPageEntry& entry = table_[size_t(index)];
    QWidget* holder = tabs_->widget(index);
    OptionsPage* page = entry.make(options_, holder).release();
    pages_[size_t(index)] = page;
    // Placing the page in the holder's layout makes the holder its Qt parent and owner; pages_
    // only observes it.
    holder->layout()->addWidget(page);
    if (UseNewInterface()) page->DressHeader(entry.headerBitmap);
    PropertyPageSetup(page);
    // Each Edited re-checks every made page, so Apply stays enabled while any of them differs.
    connect(page, &OptionsPage::Edited, this, [this] { UpdateApply(); });
}

OptionsPage* OptionsSheetDialog::Page(int index) const {
    return index >= 0 && size_t(index) < pages_.size() ? pages_[size_t(index)] : nullptr;
}

bool OptionsSheetDialog::ApplyPages() {
    for (size_t i = 0; i < pages_.size(); ++i) {
        // Stops at the first refusal: earlier pages stay stored, and later pages are not applied.
        if (pages_[i] != nullptr && !pages_[i]->Apply()) {
            tabs_->setCurrentIndex(int(i));
            return false;
        }
    }
    return true;
}

void OptionsSheetDialog::UpdateApply() {
    bool changed = false;
    for (const OptionsPage* page : pages_) changed = changed || (page != nullptr && page->HasChanges());
    apply_->setEnabled(changed);
}

void OptionsSheetDialog::ShowHelp(bool f1) {
    const int index = tabs_->currentIndex();
    // Help does nothing when no openHelp service was supplied.
    if (index < 0 || size_t(index) >= table_.size() || !options_.services.openHelp) return;
    const OptionsPageEntry& entry = table_[size_t(index)];
    options_.services.openHelp(this, entry.helpFileKey, f1 ? entry.f1Topic : entry.helpTopic);
}

void OptionsSheetDialog::keyPressEvent(QKeyEvent* event) {
    // F1 is handled here before QDialog sees it and uses f1Topic, which can differ from the Help
    // button's topic, as in the auto-mount entry.
    if (event->key() == Qt::Key_F1) {
        ShowHelp(true);
        return;
    }
    QDialog::keyPressEvent(event);
}

COptionsSheet::COptionsSheet(OptionsServices services) : options_(std::move(services)) {}

void COptionsSheet::Run(QWidget* owner, int commandId) {
    // Cleared on every run, so RebootRequired reflects only this run's pages.
    options_.rebootRequired = false;
    // The decoy page is included when no false warning is set, or when decoyPage is still set from
    // before this run.
    const bool withDecoyPage = !volume::GetFalseWarning() || options_.decoyPage;
    std::vector<OptionsPageEntry> table = OptionsPageTable(withDecoyPage);
    const int start = OptionsPageOf(table, commandId);
    // A user who may not write the machine's settings is not warned in a box:
    // each page greys those controls and says why above them.
    options_.decoyPage = false;
    // decoyPage was read above and has just been cleared, so RunAgain is true after exec only if
    // something set it during this run.
    OptionsSheetDialog sheet(options_, std::move(table), start, owner);
    sheet.exec();
}

}  // namespace cv::hub
