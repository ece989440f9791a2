/*
 * Shows the settings dialog, loaded from a UI template, for editing the module path, and turns its
 * result into a new settings block. RunSettingsDialog reads the current block with ReadSettings,
 * uses the build's default module when the block is empty, builds a SettingsDialog and runs it
 * modally. On OK, the field's text goes through SettingsFromText into the caller's buffer. The
 * constructor wires the buttons: Browse asks the given FileChooser, OK accepts only text that
 * CanStoreModuleText allows, and Cancel rejects.
 */
#include "tokenplugins/pkcs11/settings_dialog.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <cstring>

#include "platform/dialogs/dialog_template.h"
#include "tokenplugins/pkcs11/module_search.h"
#include "tokenplugins/pkcs11/plugin_logger.h"
#include "tokenplugins/pkcs11/settings_block.h"
#include "tokenplugins/support/layer_callbacks.h"

namespace cvt::pkcs11 {

namespace {

constexpr int kOkButtonId = 1;
constexpr int kCancelButtonId = 2;
constexpr const char* kModuleNotFound =
    "The module %s cannot be found. Give its full path, or the file name of a module in the system's library "
    "folders.";

// The layer's text for a key; the key itself where the layer is not loaded.
QString Translated(const char* key) {
    const char* text = cvt::TranslateString(key);
    return QString::fromUtf8(text != nullptr ? text : key);
}

// Looks the field up by its template id on each call; the constructor drops a template without it,
// so the result may be dereferenced while dialog_ is set.
QLineEdit* PathEdit(QDialog* dialog) { return qobject_cast<QLineEdit*>(cv::dialogs::ControlById(dialog, kPathEditId)); }

// A button the template lacks is simply left unconnected.
void OnClick(QDialog* dialog, int id, const std::function<void()>& action) {
    if (auto* button = qobject_cast<QPushButton*>(cv::dialogs::ControlById(dialog, id))) {
        QObject::connect(button, &QPushButton::clicked, dialog, action);
    }
}

// Needs a QApplication, not just a QCoreApplication, and the caller must be on the thread it lives
// in, since widgets can only be made there.
bool CanShowDialogs() {
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr &&
           QThread::currentThread() == QCoreApplication::instance()->thread();
}

}  // namespace

QString ChooseModuleFile(QWidget* owner, const QString& current, const QString& filter) {
    QFileDialog chooser(owner);
    chooser.setOption(QFileDialog::DontUseNativeDialog);
    chooser.setFileMode(QFileDialog::ExistingFile);
    chooser.setNameFilter(filter);
    // Opens in the folder of the current path; a bare file name makes absolutePath resolve against
    // the process's current folder.
    if (!current.isEmpty()) chooser.setDirectory(QFileInfo(current).absolutePath());
    // value(0) gives an empty string when nothing is selected, so a cancelled choice returns
    // empty.
    return chooser.exec() == QDialog::Accepted ? chooser.selectedFiles().value(0) : QString();
}

SettingsDialog::SettingsDialog(QWidget* parent, const BuildProfile& build, const QString& path, FileChooser chooser) {
    dialog_.reset(
        qobject_cast<QDialog*>(cv::dialogs::LoadDialogTemplateFile(kSettingsTemplate, kSettingsDialogId, parent)));
    // A missing dialog or path field leaves dialog() null, which RunSettingsDialog reports as an
    // error.
    if (!dialog_ || PathEdit(dialog_.get()) == nullptr) {
        dialog_.reset();
        return;
    }
    QDialog* dialog = dialog_.get();
    cvt::TranslateDialog(dialog, kSettingsDialogId);
    // The caption is a translated text with the translated name put in; the
    // text is never used as a format.
    dialog->setWindowTitle(Translated("%s settings").replace(QStringLiteral("%s"), Translated(build.displayName)));
    PathEdit(dialog)->setText(path);
    // Qt applies the patterns in the parentheses of the translated description.
    const QString filter = Translated("DLL files (*.dll)") + QStringLiteral(";;All files (*)");
    OnClick(dialog, kBrowseButtonId, [dialog, filter, chooser] {
        const QString chosen = chooser(dialog, PathEdit(dialog)->text(), filter);
        // An empty answer from the chooser leaves the field's text as it was.
        if (!chosen.isEmpty()) PathEdit(dialog)->setText(chosen);
    });
    // A module that cannot be found is refused here, where the user can still mend the name.
    OnClick(dialog, kOkButtonId, [dialog, defaultModule = std::string(build.defaultModule)] {
        const QString text = PathEdit(dialog)->text();
        if (CanStoreModuleText(text.toStdString(), defaultModule)) {
            dialog->accept();
            return;
        }
        PKCS_LOG("Module not found: %s\n", text.toUtf8().constData());
        // The path is put in with replace and not with printf, so a '%' in the typed text is never
        // read as a format.
        QMessageBox::warning(dialog, dialog->windowTitle(),
                             Translated(kModuleNotFound).replace(QStringLiteral("%s"), text));
        // The dialog stays open with the focus back in the field, so the name can be corrected and
        // OK pressed again.
        PathEdit(dialog)->setFocus();
    });
    OnClick(dialog, kCancelButtonId, [dialog] { dialog->reject(); });
}

SettingsDialog::~SettingsDialog() = default;

// Empty when the template failed to load.
QString SettingsDialog::path() const { return dialog_ ? PathEdit(dialog_.get())->text() : QString(); }

CvtStatus RunSettingsDialog(void* parent, const void* settings, int size, void* newSettings, int* newSize,
                            const BuildProfile& build, const FileChooser& chooser) {
    std::string current;
    switch (ReadSettings(settings, size, &current)) {
        case SettingsBlock::kNullWithSize:
        case SettingsBlock::kMalformed: PKCS_LOG("Incorrect settings structure\n"); return CVT_BAD_PARAMETER;
        // An empty block shows the build's default module name, which is itself empty for a build
        // without one.
        case SettingsBlock::kEmpty: current = build.defaultModule; break;
        case SettingsBlock::kPath: break;
    }
    // The output places are checked before any dialog is shown, so a call without them returns at
    // once.
    if (newSettings == nullptr || newSize == nullptr) return CVT_BAD_PARAMETER;
    if (!CanShowDialogs()) {
        PKCS_LOG("The settings dialog needs the program's GUI thread\n");
        return CVT_ERROR;
    }
    SettingsDialog settingsDialog(static_cast<QWidget*>(parent), build, QString::fromStdString(current), chooser);
    if (settingsDialog.dialog() == nullptr) {
        PKCS_LOG("Failed to load the settings dialog\n");
        return CVT_ERROR;
    }
    // Cancel or closing the dialog gives CVT_CANCELLED and leaves the output buffer and size
    // untouched.
    if (settingsDialog.dialog()->exec() != QDialog::Accepted) return CVT_CANCELLED;
    const std::string block = SettingsFromText(settingsDialog.path().toStdString(), build.defaultModule);
    auto* out = static_cast<char*>(newSettings);
    // An empty block (field cleared or set to the default module) copies nothing, so this byte
    // makes the output an empty string with size 0. A field of "/usr/lib/x.so" gives 14 bytes and
    // size 14.
    out[0] = '\0';
    std::memcpy(out, block.data(), block.size());
    *newSize = static_cast<int>(block.size());
    return CVT_OK;
}

}  // namespace cvt::pkcs11
