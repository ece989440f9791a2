/*
 * Builds the header wizards' pages from dialog templates and formats their summary texts. A
 * HeaderWizardPage loads its template once, in the constructor, and finds controls in it by
 * numeric id. It leaves whether Next is offered, what happens on entering and whether Next may
 * leave to callbacks that the owner sets. BindFileChoice ties a file radio, a path edit, a browse
 * button and one other control together, so that each change asks the wizard to check again.
 * FormatText pairs a language text with its English text from the table below.
 */
#include "cvhub/backup/wizard_page.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <cstring>

#include "cvhub/dialogs/wizard_skin.h"
#include "widgets/translation/lng_translate_dialog.h"
#include "platform/dialogs/dialog_template.h"
#include "volume/helpers/text_arguments.h"

namespace cv::hub {
namespace {

// BindFileChoice looks up the path edit and browse button under these fixed ids, so any template
// it binds must use them.
constexpr int kPathEdit = 1059;
constexpr int kBrowse = 1056;

// The English texts of the summaries and of the restore's saved header,
// shown where a translation's conversions are not the "%s" they need.
struct SummaryText {
    const char* key;
    const char* english;
};
constexpr SummaryText kSummaryTexts[] = {
    {"STR_BACKUP_INFO1", "The header of the image %s will be saved in the file %s."},
    {"STR_BACKUP_INFO2", "The header of the image %s will be saved on the electronic key as %s."},
    {"STR_BACKUP_INFO3", "The header of the disk mounted on %s will be saved in the file %s."},
    {"STR_BACKUP_INFO4", "The header of the disk mounted on %s will be saved on the electronic key as %s."},
    {"STR_RESTORE_INFO1", "The header of the image %s will be replaced by the copy in the file %s."},
    {"STR_RESTORE_INFO2", "The header of the image %s will be replaced by the copy %s on the electronic key."},
    {"STR_RESTORE_SAVE_INFO",
     "First, the header it replaces is saved in the file %s. Restoring that file undoes the restore."},
    {"STR_RESTORE_SAVED",
     "The header it replaced is saved in the file %s. To undo the restore, restore that file onto the image."},
};

// Compares keys one by one. A key missing from the table gets an empty string rather than null, so
// FormatTextArguments is always given a valid pointer.
const char* EnglishText(const char* key) {
    for (const SummaryText& text : kSummaryTexts) {
        if (std::strcmp(text.key, key) == 0) return text.english;
    }
    return "";
}

}  // namespace

// The language text, its English text and the arguments are converted to std::string and passed on
// in that order.
QString FormatText(const char* key, const QString& first, const QString& second) {
    return QString::fromStdString(
        volume::FormatTextArguments(ProgramQText(key).toStdString(), EnglishText(key),
                                    {volume::TextArg(first.toStdString()), volume::TextArg(second.toStdString())}));
}

QString FormatText(const char* key, const QString& only) {
    return QString::fromStdString(volume::FormatTextArguments(ProgramQText(key).toStdString(), EnglishText(key),
                                                              {volume::TextArg(only.toStdString())}));
}

HeaderWizardPage::HeaderWizardPage(int templateId, const char* headerTitleKey, const char* subtitleKey,
                                   const char* sidePicture) {
    // When the template does not load, template_ stays null. The page then shows only its titles,
    // and each Control lookup returns null.
    template_ = dialogs::LoadDialogTemplate(templateId, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (template_ != nullptr) {
        // The template is translated under the same id it was loaded with, before it is shown in
        // the layout.
        volume::LngTranslateDialog(template_, templateId);
        layout->addWidget(template_);
    }
    setTitle(ProgramQText(headerTitleKey));
    setSubTitle(ProgramQText(subtitleKey));
    SkinWizardForm(template_, sidePicture);
}

QWidget* HeaderWizardPage::Control(int id) const {
    return template_ != nullptr ? dialogs::ControlById(template_, id) : nullptr;
}

QString HeaderWizardPage::EditText(int id) const {
    const auto* edit = Control<QLineEdit>(id);
    return edit != nullptr ? edit->text() : QString();
}

bool HeaderWizardPage::Chosen(int id) const {
    const auto* radio = Control<QRadioButton>(id);
    return radio == nullptr || radio->isChecked();
}

QString HeaderWizardPage::SelectedText(int id) const {
    const auto* list = Control<QComboBox>(id);
    return list != nullptr && list->currentIndex() >= 0 ? list->currentText() : QString();
}

bool HeaderWizardPage::BindFileChoice(int fileRadio, int other, std::function<void(QLineEdit*)> browse) {
    auto* radio = Control<QRadioButton>(fileRadio);
    auto* path = Control<QLineEdit>(kPathEdit);
    auto* browseButton = Control<QPushButton>(kBrowse);
    QWidget* alternative = Control(other);
    // All four controls must exist before anything is connected, so a failed bind leaves the page
    // with no connections at all.
    if (!radio || !path || !browseButton || !alternative) return false;
    // Enables the path and browse button only while the file radio is checked, and the other
    // control only while it is not. It then asks the wizard to call isComplete again.
    const auto follow = [this, radio, path, browseButton, alternative] {
        path->setEnabled(radio->isChecked());
        browseButton->setEnabled(radio->isChecked());
        alternative->setEnabled(!radio->isChecked());
        Changed();
    };
    connect(radio, &QRadioButton::toggled, this, follow);
    connect(path, &QLineEdit::textChanged, this, [this] { Changed(); });
    // qobject_cast gives null for any other type. So only an edit or a list reports its changes;
    // any other widget is just enabled or disabled.
    if (auto* edit = qobject_cast<QLineEdit*>(alternative))
        connect(edit, &QLineEdit::textChanged, this, [this] { Changed(); });
    if (auto* list = qobject_cast<QComboBox*>(alternative)) {
        connect(list, &QComboBox::currentIndexChanged, this, [this] { Changed(); });
    }
    // The browse callback is moved into the lambda and lives as long as the connection does.
    connect(browseButton, &QPushButton::clicked, this, [path, browse = std::move(browse)] { browse(path); });
    // toggled fires only on a change, so the start state is applied here once by hand.
    follow();
    return true;
}

void HeaderWizardPage::paintEvent(QPaintEvent* event) {
    // When the skin paints nothing, the page falls back to Qt's own painting.
    if (!PaintWizardBackground(this)) QWizardPage::paintEvent(event);
}

}  // namespace cv::hub
