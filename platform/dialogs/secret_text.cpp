/*
 * Keeps typed secrets from leaving a QLineEdit and moves them into caller-owned fields.
 * CopyToField converts UTF-16 to UTF-8 one code point at a time through a four-byte stack scratch
 * that is wiped after each use. ProtectSecretEdit configures the edit and installs a filter that
 * swallows undo, redo, copy and cut. WipeSecretEdit overwrites the text buffer the edit shares
 * with its reader, then clears it.
 */
#include "platform/dialogs/secret_text.h"

#include <QEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <cstdint>

#include "platform/memory/locked_memory.h"

namespace cv::dialogs {

namespace {

// The UTF-8 bytes of one code point; an unpaired surrogate becomes U+FFFD.
size_t Encode(char32_t point, char (&bytes)[4]) {
    // Range picks the length. Example U+20AC: it is at least 0x800 and below 0x10000, so it takes
    // three bytes. 0xE0|(0x20AC>>12) gives 0xE2, 0x80|((0x20AC>>6)&0x3F) gives 0x82, and
    // 0x80|(0x20AC&0x3F) gives 0xAC.
    if (point < 0x80) {
        bytes[0] = static_cast<char>(point);
        return 1;
    }
    if (point < 0x800) {
        bytes[0] = static_cast<char>(0xC0 | (point >> 6));
        bytes[1] = static_cast<char>(0x80 | (point & 0x3F));
        return 2;
    }
    if (point < 0x10000) {
        bytes[0] = static_cast<char>(0xE0 | (point >> 12));
        bytes[1] = static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        bytes[2] = static_cast<char>(0x80 | (point & 0x3F));
        return 3;
    }
    // Only a joined surrogate pair yields a point of 0x10000 or more, so this branch covers up to
    // 0x10FFFF in four bytes.
    bytes[0] = static_cast<char>(0xF0 | (point >> 18));
    bytes[1] = static_cast<char>(0x80 | ((point >> 12) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    bytes[3] = static_cast<char>(0x80 | (point & 0x3F));
    return 4;
}

bool IsRefusedKey(const QKeyEvent* key) {
    for (const QKeySequence::StandardKey refused :
         {QKeySequence::Undo, QKeySequence::Redo, QKeySequence::Copy, QKeySequence::Cut}) {
        if (key->matches(refused)) return true;
    }
    return false;
}

// Swallows the keys of undo, redo, copy and cut before the edit sees them.
class SecretKeys : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Accepting the ShortcutOverride keeps the key from firing a shortcut elsewhere, so it
        // arrives at the edit as a KeyPress. The filter then eats that KeyPress by returning true.
        if (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) {
            if (IsRefusedKey(static_cast<QKeyEvent*>(event))) {
                event->accept();
                return event->type() == QEvent::KeyPress;
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

void CopyToField(QStringView text, std::span<char> field) {
    // An empty field has no room even for the terminator, so nothing is written.
    if (field.empty()) {
        return;
    }
    // Zeroing the whole field first makes every byte after the text zero. That terminates the text
    // without a separate NUL write.
    cv::mem::SecureWipe(field.data(), field.size());
    size_t used = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t point = text[i].unicode();
        // Only a high surrogate directly followed by a low one is joined. A high surrogate at the
        // end or a stray low surrogate becomes U+FFFD.
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            point = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        } else if (text[i].isSurrogate()) {
            point = 0xFFFD;
        }
        char bytes[4];
        const size_t length = Encode(point, bytes);
        // The last byte is kept for the terminator, and encoding stops at the first character that
        // does not fit whole. In 64 bytes, 61 'a' plus a three-byte euro needs 64 > 63, so only 61
        // bytes are stored.
        if (used + length > field.size() - 1) {
            break;
        }
        for (size_t j = 0; j < length; ++j) field[used++] = bytes[j];
        cv::mem::SecureWipe(bytes, sizeof bytes);
    }
}

void ProtectSecretEdit(QLineEdit* edit) {
    if (edit == nullptr) return;
    edit->setEchoMode(QLineEdit::Password);
    edit->setContextMenuPolicy(Qt::NoContextMenu);
    edit->setDragEnabled(false);
    edit->setAcceptDrops(false);
    edit->setInputMethodHints(edit->inputMethodHints() | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                              Qt::ImhNoAutoUppercase | Qt::ImhHiddenText);
    // The filter is parented to the edit and is deleted with it.
    edit->installEventFilter(new SecretKeys(edit));
    // Setting the text drops the edit's history of typed characters.
    QObject::connect(edit, &QLineEdit::textEdited, edit, [edit] {
        const int cursor = edit->cursorPosition();
        edit->setText(edit->text());
        edit->setCursorPosition(cursor);
    });
}

void WipeSecretEdit(QLineEdit* edit) {
    if (edit == nullptr) return;
    const QString text = edit->text();
    // The reader shares the edit's buffer: overwriting it in place reaches the
    // edit's own copy. Text that was never typed (set from constant data) has
    // no buffer of its own to overwrite.
    if (!text.isEmpty() && text.data_ptr().isMutable()) {
        // const_cast writes through into the buffer shared with the edit. The size is counted in
        // bytes: two per QChar.
        cv::mem::SecureWipe(const_cast<QChar*>(text.constData()), size_t(text.size()) * sizeof(QChar));
    }
    edit->clear();
}

}  // namespace cv::dialogs
