/*
 * Sets up and runs Qt's non-native file dialog for the programs' file browsing.
 * GetOpenFileNameNoHistory does the work, and the save and image-browse entries only shape its
 * request. The image history is cleared before the dialog and again after the dialog is destroyed.
 */
#include "widgets/file_dialogs.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>

#include "volume/helpers/program_context.h"
#include "volume/settings/settings_store.h"
#include "client/shell/shell_traces.h"

namespace cv::volume {

void ConfigureFileDialog(QFileDialog& dialog, const OpenFileRequest& request) {
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(request.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // mustExist applies only to opening; a save dialog always accepts any name.
    dialog.setFileMode(request.mustExist && !request.save ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    dialog.setWindowTitle(request.caption);
    if (!request.folder.isEmpty()) dialog.setDirectory(request.folder);
    if (!request.filter.isEmpty()) dialog.setNameFilters(request.filter.split(QStringLiteral(";;")));
    dialog.setDefaultSuffix(request.defaultSuffix);
}

bool GetOpenFileNameNoHistory(const OpenFileRequest& request, QString& chosen) {
    ClearImageHistory();
    bool accepted = false;
    {
        // The dialog writes its history when it is destroyed.
        QFileDialog dialog(request.owner);
        ConfigureFileDialog(dialog, request);
        // A dialog counts as accepted only with a non-empty selection, so constFirst is never
        // called on an empty list.
        accepted = dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty();
        if (accepted) chosen = dialog.selectedFiles().constFirst();
    }
    // The second clearing comes after the block, once the dialog is gone. A cancelled dialog
    // returns without it.
    if (!accepted) return false;
    const QFileInfo info(chosen);
    if (info.isSymLink()) chosen = info.symLinkTarget();
    ClearImageHistory();
    return true;
}

// The request is taken by value, so setting save leaves the caller's request unchanged.
bool GetSaveFileNameNoHistory(OpenFileRequest request, QString& chosen) {
    request.save = true;
    return GetOpenFileNameNoHistory(request, chosen);
}

OpenFileRequest ImageBrowseRequest(QWidget* owner) {
    OpenFileRequest request;
    request.owner = owner;
    request.filter = QString::fromUtf8(ProgramTextMap().Get("STR_WA_FILTER_STRING"));
    if (GetDontCreateImageLinks() == 0) {
        CleanImageLinks();
        request.folder = QString::fromStdString(GetAppDataFolder());
    }
    return request;
}

void BrowseForImage(QWidget* owner, QLineEdit* edit) {
    QString chosen;
    if (GetOpenFileNameNoHistory(ImageBrowseRequest(owner), chosen) && edit != nullptr) edit->setText(chosen);
}

}  // namespace cv::volume
