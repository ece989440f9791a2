/*
 * Runs dialog 2411 modally on the GUI thread and polls the caller's predicate from a 100 ms timer.
 * A true result accepts the dialog; otherwise the progress bar advances one step. Cancel rejects
 * the dialog. A missing dialog or either missing control returns kDialogUnavailable before
 * anything is connected.
 */
#include "cvfob/busy_dialog.h"

#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "cvfob/dialog_loader.h"
#include "cvfob/gui_thread.h"

namespace cvfob {

namespace {

constexpr int kTickMs = 100;
constexpr int kIdCancel = 2;
constexpr int kIdBar = 1128;

}  // namespace

int ShowBusyDialog(QWidget* parent, const std::function<bool()>& finished) {
    std::unique_ptr<QDialog> dialog = LoadLayerDialog(2411, parent);
    auto* bar = dialog ? LayerControl<QProgressBar>(*dialog, kIdBar) : nullptr;
    auto* cancel = dialog ? LayerControl<QPushButton>(*dialog, kIdCancel) : nullptr;
    if (bar == nullptr || cancel == nullptr) {
        return kDialogUnavailable;
    }
    QObject::connect(cancel, &QPushButton::clicked, dialog.get(), &QDialog::reject);
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, dialog.get(), [&] {
        if (finished()) {
            dialog->accept();
            return;
        }
        // One step, starting over at the end, as a stepped bar does.
        bar->setValue(bar->value() >= bar->maximum() ? bar->minimum() : bar->value() + 1);
    });
    timer.start(kTickMs);
    return dialog->exec() == QDialog::Accepted ? kDialogOk : kDialogCancel;
}

}  // namespace cvfob
