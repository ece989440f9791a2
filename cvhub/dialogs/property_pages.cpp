#include "cvhub/dialogs/property_pages.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QWidget>

#include "platform/dialogs/dialog_template.h"
#include "volume/helpers/program_context.h"

namespace cv::hub {
namespace {

class KeyUpForwarder : public QObject {
public:
    explicit KeyUpForwarder(QObject* parent) : QObject(parent) {}

protected:
    // The control handles the key release first; the page then gets its
    // own copy, and the original goes no further (Qt would otherwise pass an
    // ignored release up to the page a second time).
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* control = qobject_cast<QWidget*>(watched);
        if (event->type() != QEvent::KeyRelease || control == nullptr || control->parentWidget() == nullptr) {
            return false;
        }
        watched->event(event);
        const auto* key = static_cast<QKeyEvent*>(event);
        QCoreApplication::postEvent(control->parentWidget(),
                                    new QKeyEvent(QEvent::KeyRelease, key->key(), key->modifiers(), key->text(),
                                                  key->isAutoRepeat(), static_cast<ushort>(key->count())));
        event->accept();
        return true;
    }
};

}  // namespace

QWidget* PropertyPageSetup(QWidget* page) {
    QWidget* sheet = page->window();
    const struct {
        int id;
        const char* key;
    } buttons[] = {
        {kSheetApplyButton, "STR_BUTTON_APPLY"},
        {2, "STR_BUTTON_CANCEL"},
        {1, "STR_BUTTON_OK"},
        {kSheetHelpButton, "STR_BUTTON_HELP"},
    };
    for (const auto& button : buttons) {
        if (QWidget* control = dialogs::ControlById(sheet, button.id)) {
            dialogs::SetControlText(control, QString::fromUtf8(volume::ProgramTextMap().Get(button.key)));
        }
    }
    // Changing the flags of a shown window would hide it: only when set.
    if (sheet->windowFlags().testFlag(Qt::WindowContextHelpButtonHint)) {
        sheet->setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    }
    return sheet;
}

void ForwardKeyUp(QWidget* control) { control->installEventFilter(new KeyUpForwarder(control)); }

}  // namespace cv::hub
