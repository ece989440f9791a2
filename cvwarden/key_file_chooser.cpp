/*
 * Gives the key dialogs one file chooser. A chooser set by SetKeyFileChooser is used when present;
 * otherwise a static DialogKeyFileChooser is used. Its open and save calls build the same request:
 * a caption by text key, the last key folder, the key filter and suffix kcp. When a file is
 * chosen, its folder becomes the last key folder.
 */
#include "cvwarden/key_file_chooser.h"

#include <QFileInfo>

#include "cvwarden/warden_texts.h"
#include "volume/settings/key_mode_setting.h"
#include "widgets/file_dialogs.h"

namespace cvwarden {
namespace {

// Not owned. Null means KeyFiles falls back to the static dialog chooser.
KeyFileChooser* chosenChooser = nullptr;

cv::volume::OpenFileRequest KeyFileRequest(QWidget* owner, const char* captionKey) {
    cv::volume::OpenFileRequest request;
    request.owner = owner;
    request.caption = QString::fromStdString(WardenText(captionKey));
    request.folder = QString::fromStdString(cv::volume::GetLastKeyDir());
    request.filter = QString::fromStdString(WardenText(kTextKeyFilter));
    request.defaultSuffix = QStringLiteral("kcp");
    return request;
}

bool Remember(bool chosen, const QString& path) {
    // Only a chosen path is remembered, and only as its folder: choosing /a/b/k.kcp stores /a/b.
    if (chosen) cv::volume::SetLastKeyDir(QFileInfo(path).absolutePath().toStdString());
    return chosen;
}

}  // namespace

bool DialogKeyFileChooser::ChooseOpen(QWidget* owner, QString& path) {
    return Remember(cv::volume::GetOpenFileNameNoHistory(KeyFileRequest(owner, kTextImportCaption), path), path);
}

bool DialogKeyFileChooser::ChooseSave(QWidget* owner, const char* captionKey, QString& path) {
    return Remember(cv::volume::GetSaveFileNameNoHistory(KeyFileRequest(owner, captionKey), path), path);
}

KeyFileChooser& KeyFiles() {
    static DialogKeyFileChooser dialogs;
    return chosenChooser != nullptr ? *chosenChooser : dialogs;
}

void SetKeyFileChooser(KeyFileChooser* chooser) { chosenChooser = chooser; }

}  // namespace cvwarden
