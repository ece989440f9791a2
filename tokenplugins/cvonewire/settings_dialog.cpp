/*
 * Shows the 1-Wire settings dialog from a loaded template, fills it from the caller's settings
 * block and writes the chosen adapter type and port back. The radio buttons decide the type;
 * switching them rebuilds the port combo box through PortChoices, and the Test button hands the
 * current choice to the caller's line test. Controls are reached by numeric id, and LoadTemplate
 * checks each of them first, so later lookups are used without null checks.
 */
#include "tokenplugins/cvonewire/settings_dialog.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QThread>
#include <cstring>
#include <memory>

#include "platform/dialogs/dialog_template.h"
#include "tokenplugins/cvonewire/adapter_settings.h"
#include "tokenplugins/cvonewire/onewire_logger.h"
#include "tokenplugins/cvonewire/port_list.h"
#include "tokenplugins/support/layer_callbacks.h"

namespace cvt::onewire {

namespace {

constexpr int kPortComboId = 100;
constexpr int kParallelButtonId = 101;
constexpr int kSerialUButtonId = 102;
constexpr int kSerialEButtonId = 103;
constexpr int kTestButtonId = 104;
constexpr int kOkButtonId = 1;
constexpr int kCancelButtonId = 2;
constexpr const char* kTestOk = "Test OK.";
constexpr const char* kTestFailed = "Test failed.\nCheck settings and device communication.";

QString Translated(const char* key) {
    const char* text = cvt::TranslateString(key);
    // Falls back to the untranslated key when no translation is found.
    return QString::fromUtf8(text != nullptr ? text : key);
}

template <typename Control>
Control* ControlOf(QDialog* dialog, int id) {
    // Null when no control has the id or it is not of type Control.
    return qobject_cast<Control*>(cv::dialogs::ControlById(dialog, id));
}

uint32_t CheckedType(QDialog* dialog) {
    if (ControlOf<QRadioButton>(dialog, kParallelButtonId)->isChecked()) return kParallel;
    if (ControlOf<QRadioButton>(dialog, kSerialUButtonId)->isChecked()) return kSerialU;
    // DS9097E is the answer whenever neither of the other two buttons is checked.
    return kSerialE;
}

void FillPorts(QDialog* dialog, uint32_t port) {
    QComboBox* combo = ControlOf<QComboBox>(dialog, kPortComboId);
    combo->clear();
    const std::vector<PortChoice> choices = PortChoices(CheckedType(dialog));
    // Each item carries its port number as data, which Choice reads back.
    for (const PortChoice& choice : choices) combo->addItem(QString::fromStdString(choice.text), choice.port);
    combo->setCurrentIndex(ChoiceIndex(choices, port));
}

AdapterSettings Choice(QDialog* dialog) {
    const uint32_t type = CheckedType(dialog);
    // An empty combo's current data converts to 0; the tests expect ChosenPort to turn a serial
    // port 0 into port 1.
    return {type, ChosenPort(type, ControlOf<QComboBox>(dialog, kPortComboId)->currentData().toUInt())};
}

bool CanShowDialogs() {
    // Widgets need a QApplication rather than a bare QCoreApplication, and must be made on its
    // thread.
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr &&
           QThread::currentThread() == QCoreApplication::instance()->thread();
}

// The template with all its controls, or null.
std::unique_ptr<QDialog> LoadTemplate(QWidget* parent) {
    std::unique_ptr<QDialog> dialog(
        qobject_cast<QDialog*>(cv::dialogs::LoadDialogTemplateFile(kSettingsTemplate, kSettingsDialogId, parent)));
    if (!dialog) return nullptr;
    for (const int id : {kParallelButtonId, kSerialUButtonId, kSerialEButtonId}) {
        if (ControlOf<QRadioButton>(dialog.get(), id) == nullptr) return nullptr;
    }
    if (ControlOf<QComboBox>(dialog.get(), kPortComboId) == nullptr) return nullptr;
    for (const int id : {kTestButtonId, kOkButtonId, kCancelButtonId}) {
        if (ControlOf<QPushButton>(dialog.get(), id) == nullptr) return nullptr;
    }
    return dialog;
}

}  // namespace

CvtStatus RunSettingsDialog(void* parent, const void* settings, int size, void* newSettings, int* newSize,
                            const LineTest& test) {
    AdapterSettings current;
    // A missing or short block leaves type 0 and port 0, which select DS9097E and the first listed
    // port; a longer block is read for its first 8 bytes.
    if (settings != nullptr && size >= kSettingsSize) {
        std::memcpy(&current.type, settings, 4);
        std::memcpy(&current.port, static_cast<const uint8_t*>(settings) + 4, 4);
        ONEWIRE_LOG("Old settings supplied: type %d, port %d\n", current.type, current.port);
    } else {
        ONEWIRE_LOG("Old settings weren't supplied or incorrect; settings = 0x%08X, size = %d\n",
                    static_cast<unsigned>(reinterpret_cast<uintptr_t>(settings)), size);
    }
    // Checked after the old settings are logged, so even a refused call records them.
    if (newSettings == nullptr || newSize == nullptr) return CVT_BAD_PARAMETER;
    if (!CanShowDialogs()) {
        ONEWIRE_LOG("The settings dialog needs the program's GUI thread\n");
        return CVT_ERROR;
    }
    std::unique_ptr<QDialog> owned = LoadTemplate(static_cast<QWidget*>(parent));
    if (!owned) {
        ONEWIRE_LOG("Failed to load the settings dialog\n");
        return CVT_ERROR;
    }
    QDialog* dialog = owned.get();
    cvt::TranslateDialog(dialog, kSettingsDialogId);
    const int checked = current.type == kParallel  ? kParallelButtonId
                        : current.type == kSerialU ? kSerialUButtonId
                                                   : kSerialEButtonId;
    ControlOf<QRadioButton>(dialog, checked)->setChecked(true);
    FillPorts(dialog, current.port);
    // Connected only after the initial fill, so that fill keeps the saved port while a later
    // change of type selects the first port; toggled also fires for the button being cleared, and
    // only the newly checked one refills.
    for (const int id : {kParallelButtonId, kSerialUButtonId, kSerialEButtonId}) {
        QObject::connect(ControlOf<QRadioButton>(dialog, id), &QRadioButton::toggled, dialog, [dialog](bool on) {
            if (on) FillPorts(dialog, 0);
        });
    }
    // The line test is copied into the lambda, and its answer picks an information box or an error
    // box.
    QObject::connect(ControlOf<QPushButton>(dialog, kTestButtonId), &QPushButton::clicked, dialog, [dialog, test] {
        const bool answered = test(Choice(dialog));
        QMessageBox box(answered ? QMessageBox::Information : QMessageBox::Critical, Translated(kDisplayName),
                        Translated(answered ? kTestOk : kTestFailed), QMessageBox::Ok, dialog);
        // Named as the OK buttons of the layer's boxes are.
        box.button(QMessageBox::Ok)->setObjectName(QStringLiteral("1"));
        box.exec();
    });
    QObject::connect(ControlOf<QPushButton>(dialog, kOkButtonId), &QPushButton::clicked, dialog, &QDialog::accept);
    QObject::connect(ControlOf<QPushButton>(dialog, kCancelButtonId), &QPushButton::clicked, dialog, &QDialog::reject);
    // Closing the dialog any way but OK leaves the caller's block and the plug-in's settings
    // untouched.
    if (dialog->exec() != QDialog::Accepted) return CVT_CANCELLED;
    const AdapterSettings chosen = Choice(dialog);
    // Written as two 4-byte fields in host byte order, type then port, the same layout the block
    // is read in above.
    std::memcpy(newSettings, &chosen.type, 4);
    std::memcpy(static_cast<uint8_t*>(newSettings) + 4, &chosen.port, 4);
    *newSize = kSettingsSize;
    // The new settings take effect in this process at once, without another CVT_Open.
    PluginState::Instance().settings = chosen;
    return CVT_OK;
}

}  // namespace cvt::onewire
