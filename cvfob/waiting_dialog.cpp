/*
 * Wraps layer dialog 108 so that result_ ends as the status reported from another thread, or as
 * Cancel from the Cancel button, Escape or the close button. result_ keeps its unavailable start
 * value only when none of these paths closed the dialog. Report queues its work onto the dialog's
 * thread, and Exec runs the modal loop there.
 */
#include "cvfob/waiting_dialog.h"

#include <QPushButton>

#include "cvfob/dialog_loader.h"
#include "cvfob/gui_thread.h"

namespace cvfob {

namespace {

constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;

}  // namespace

WaitingDialog::WaitingDialog(QWidget* parent, std::function<void()> onOk)
    : dialog_(LoadLayerDialog(108, parent)), onOk_(std::move(onOk)) {
    auto* ok = dialog_ ? LayerControl<QPushButton>(*dialog_, kIdOk) : nullptr;
    auto* cancel = dialog_ ? LayerControl<QPushButton>(*dialog_, kIdCancel) : nullptr;
    // Without both buttons the dialog is dropped, so valid() is false and Exec answers
    // unavailable.
    if (ok == nullptr || cancel == nullptr) {
        dialog_.reset();
        return;
    }
    QObject::connect(ok, &QPushButton::clicked, dialog_.get(), [this] { onOk_(); });
    QObject::connect(cancel, &QPushButton::clicked, dialog_.get(), [this] {
        result_ = kDialogCancel;
        dialog_->reject();
    });
    // Escape and the window's close button cancel as well.
    QObject::connect(dialog_.get(), &QDialog::rejected, dialog_.get(), [this] {
        // Only an unset result becomes Cancel: the Cancel button has already set it before its
        // reject(), and Report's accept() does not emit rejected.
        if (result_ == kDialogUnavailable) result_ = kDialogCancel;
    });
}

WaitingDialog::~WaitingDialog() = default;

void WaitingDialog::Report(int status) {
    // A report that arrives after the dialog has gone is dropped with it.
    QMetaObject::invokeMethod(
        dialog_.get(),
        [this, status] {
            // A report that arrives while the dialog is not shown, before Exec or after it closed,
            // is ignored.
            if (!dialog_->isVisible()) return;
            result_ = status;
            dialog_->accept();
        },
        Qt::QueuedConnection);
}

int WaitingDialog::Exec() {
    if (!dialog_) {
        return kDialogUnavailable;
    }
    dialog_->exec();
    return result_;
}

}  // namespace cvfob
