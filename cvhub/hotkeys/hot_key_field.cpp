/*
 * Turns a read-only line edit into a key catcher: event swallows shortcut overrides and key
 * releases and maps each key press, Tab and Backtab excepted, to a virtual key through
 * VirtualKeyOfQtKey; SetVirtualKey keeps it only if HotKeyName gives it a name.
 */
#include "cvhub/hotkeys/hot_key_field.h"

#include <QKeyEvent>

#include "cvhub/mainwnd/hot_key_names.h"

namespace cv::hub {

HotKeyField::HotKeyField(QWidget* parent) : QLineEdit(parent) {
    setReadOnly(true);
    setContextMenuPolicy(Qt::NoContextMenu);
}

void HotKeyField::SetVirtualKey(uint32_t virtualKey) {
    const std::string name = HotKeyName(virtualKey);
    virtualKey_ = name.empty() ? 0 : virtualKey;
    setText(QString::fromStdString(name));
}

bool HotKeyField::event(QEvent* event) {
    switch (event->type()) {
        // Accepting the override makes Qt send the key here as a KeyPress rather than fire a
        // shortcut.
        case QEvent::ShortcutOverride: event->accept(); return true;
        case QEvent::KeyPress: {
            const auto* key = static_cast<QKeyEvent*>(event);
            // Tab still moves the focus on, as in every dialog.
            if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) return QLineEdit::event(event);
            SetVirtualKey(VirtualKeyOfQtKey(key->key(), (key->modifiers() & Qt::KeypadModifier) != 0));
            return true;
        }
        case QEvent::KeyRelease: return true;
        default: return QLineEdit::event(event);
    }
}

}  // namespace cv::hub
