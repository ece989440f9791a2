#pragma once
// The key file dialogs of the key manager: an existing key file to read and a
// key file to write (with the overwrite prompt), filter
// "STR_ELKEY_FILTER_STRING", suffix "kcp", starting in the last key folder.
// Tests put their own answers in its place.
#include <QString>

class QWidget;

namespace cvwarden {

class KeyFileChooser {
public:
    virtual ~KeyFileChooser() = default;
    // False when no file was chosen.
    virtual bool ChooseOpen(QWidget* owner, QString& path) = 0;
    // captionKey: the text key of the dialog's caption.
    virtual bool ChooseSave(QWidget* owner, const char* captionKey, QString& path) = 0;
};

// The helpers' Qt file dialogs, recording the chosen folder as the last key folder.
class DialogKeyFileChooser : public KeyFileChooser {
public:
    bool ChooseOpen(QWidget* owner, QString& path) override;
    bool ChooseSave(QWidget* owner, const char* captionKey, QString& path) override;
};

// The chooser the dialogs use: the dialogs' own unless a test set another.
KeyFileChooser& KeyFiles();
void SetKeyFileChooser(KeyFileChooser* chooser);

}  // namespace cvwarden
