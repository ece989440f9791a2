#include "cvfob/pin_dialogs.h"

#include <QLineEdit>
#include <QPushButton>
#include <cstring>
#include <vector>

#include "cvfob/cvt_types.h"
#include "cvfob/dialog_loader.h"
#include "cvfob/gui_thread.h"
#include "cvfob/layer_messages.h"
#include "cvfob/layer_texts.h"
#include "cvfob/status_box.h"
#include "platform/dialogs/secret_text.h"
#include "platform/memory/locked_memory.h"

namespace cvfob {

namespace {

constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;
constexpr int kIdHelp = 1009;
constexpr int kEditSoPin = 1003;
constexpr int kEditPin = 1006;
constexpr int kEditConfirmation = 1007;
constexpr int kEditNewPin = 1008;
constexpr int kLabelFirstRow = 1020;

// A PIN the dialog asks for: its edit and the field it goes into.
struct PinEdit {
    int editId;
    std::span<char> field;
};

// What one PIN dialog asks and how it checks it.
struct PinForm {
    int templateId = 0;
    std::vector<PinEdit> pins;  // each must be typed
    int confirmedEdit = 0;      // the edit the confirmation (1007) must equal; 0 for none
    // The change dialog without its old PIN: its old-PIN row (label 1020,
    // edit 1006) and its help on changing are hidden.
    bool withoutOldPin = false;
};

QString Text(const char* key) { return QString::fromUtf8(LayerText(key)); }

// The dialog's state lives here, for as long as it is shown.
class PinDialog {
public:
    PinDialog(QWidget* parent, PinForm form)
        : form_(std::move(form)), dialog_(LoadLayerDialog(form_.templateId, parent)) {}

    int Exec() {
        if (!dialog_ || !Wire()) {
            return kDialogUnavailable;
        }
        return dialog_->exec() == QDialog::Accepted ? kDialogOk : kDialogCancel;
    }

private:
    QLineEdit* Edit(int id) { return LayerControl<QLineEdit>(*dialog_, id); }

    bool Wire() {
        for (const PinEdit& pin : form_.pins) {
            if (Edit(pin.editId) == nullptr) return false;
        }
        if (form_.confirmedEdit != 0 && Edit(kEditConfirmation) == nullptr) return false;
        auto* ok = LayerControl<QPushButton>(*dialog_, kIdOk);
        auto* cancel = LayerControl<QPushButton>(*dialog_, kIdCancel);
        if (ok == nullptr || cancel == nullptr) return false;
        if (form_.withoutOldPin) {
            for (const int id : {kLabelFirstRow, kEditPin, kIdHelp}) {
                if (QWidget* unused = cv::dialogs::ControlById(dialog_.get(), id)) unused->hide();
            }
        }
        QObject::connect(ok, &QPushButton::clicked, dialog_.get(), [this] { OnOk(); });
        QObject::connect(cancel, &QPushButton::clicked, dialog_.get(), &QDialog::reject);
        if (auto* help = LayerControl<QPushButton>(*dialog_, kIdHelp); help != nullptr && !form_.withoutOldPin) {
            QObject::connect(help, &QPushButton::clicked, dialog_.get(), [this] {
                ExecBox(dialog_.get(), QMessageBox::Information, Text(kTokenSystemCaption), Text(kPinChangeHelp),
                        QMessageBox::Ok);
            });
        }
        Edit(form_.pins.front().editId)->setFocus();
        return true;
    }

    bool AnyEmpty() {
        for (const PinEdit& pin : form_.pins) {
            if (Edit(pin.editId)->text().isEmpty()) return true;
        }
        return form_.confirmedEdit != 0 && Edit(kEditConfirmation)->text().isEmpty();
    }

    // Moves an edit's text into a field and clears the edit.
    void Take(int editId, std::span<char> field) {
        QLineEdit* edit = Edit(editId);
        cv::dialogs::CopyToField(edit->text(), field);
        edit->clear();
    }

    void OnOk() {
        // An empty edit keeps the dialog open with what was typed.
        if (AnyEmpty()) return;
        cv::mem::LockedBuffer confirmation(kCvtPinSize);
        if (form_.confirmedEdit != 0 && !confirmation.valid()) return;
        const auto confirmed = std::span(reinterpret_cast<char*>(confirmation.data()), confirmation.size());
        std::span<char> compared;
        for (const PinEdit& pin : form_.pins) {
            Take(pin.editId, pin.field);
            if (pin.editId == form_.confirmedEdit) compared = pin.field;
        }
        if (form_.confirmedEdit != 0) {
            Take(kEditConfirmation, confirmed);
            if (std::strncmp(compared.data(), confirmed.data(), kCvtPinSize) != 0) {
                ExecBox(dialog_.get(), QMessageBox::Warning, Text(kTokenSystemCaption), Text(kPinMismatch),
                        QMessageBox::Ok);
                Edit(form_.pins.front().editId)->setFocus();
                return;
            }
        }
        dialog_->accept();
    }

    PinForm form_;
    std::unique_ptr<QDialog> dialog_;
};

}  // namespace

int ShowPinRequest(QWidget* parent, std::span<char> pin) {
    return PinDialog(parent, {.templateId = 101, .pins = {{kEditPin, pin}}}).Exec();
}

int ShowInitPins(QWidget* parent, std::span<char> userPin, std::span<char> soPin) {
    PinForm form;
    if (!soPin.empty() && !userPin.empty()) {
        form = {.templateId = 102, .pins = {{kEditSoPin, soPin}, {kEditPin, userPin}}, .confirmedEdit = kEditPin};
    } else if (!soPin.empty()) {
        form = {.templateId = 100, .pins = {{kEditSoPin, soPin}}};
    } else if (!userPin.empty()) {
        // The change dialog without its old PIN: its labels name the new PIN
        // and its confirmation.
        form = {
            .templateId = 103, .pins = {{kEditNewPin, userPin}}, .confirmedEdit = kEditNewPin, .withoutOldPin = true};
    } else {
        return kDialogOk;
    }
    return PinDialog(parent, std::move(form)).Exec();
}

int ShowChangePins(QWidget* parent, std::span<char> oldPin, std::span<char> newPin) {
    return PinDialog(
               parent,
               {.templateId = 103, .pins = {{kEditPin, oldPin}, {kEditNewPin, newPin}}, .confirmedEdit = kEditNewPin})
        .Exec();
}

}  // namespace cvfob
