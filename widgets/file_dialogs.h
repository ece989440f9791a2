#pragma once
// The programs' open-file dialogs: Qt's own file dialog (never the
// desktop's, which would record the file in the desktop's history), with the
// history of image and key files wiped around it while the machine option
// "DontSaveBrowseHistory" is set.
#include <QString>

class QFileDialog;
class QLineEdit;
class QWidget;

namespace cv::volume {

struct OpenFileRequest {
    QWidget* owner = nullptr;
    QString caption;
    QString folder;         // the folder shown first
    QString filter;         // Qt's filter form: "Images (*.grd);;All files (*)"
    QString defaultSuffix;  // appended to a name typed without one
    bool mustExist = true;
    bool save = false;  // a file to write: asks before an existing one is replaced
};

// Sets the dialog up for the request.
void ConfigureFileDialog(QFileDialog& dialog, const OpenFileRequest& request);

// Clears the image history, runs the dialog and, when a file was chosen,
// clears the history again once the dialog has stored its own. A chosen
// symbolic link (such as an image link) gives the file it points to.
bool GetOpenFileNameNoHistory(const OpenFileRequest& request, QString& chosen);

// The same for a file to write, with the overwrite prompt.
bool GetSaveFileNameNoHistory(OpenFileRequest request, QString& chosen);

// The image browse of the dialogs: an existing file, filter "STR_WA_FILTER_STRING";
// unless "DontCreateImageLinks" is set, the image links are cleaned and the
// dialog starts in the application-data folder that holds them.
OpenFileRequest ImageBrowseRequest(QWidget* owner);
// Puts the chosen image's path into the edit field.
void BrowseForImage(QWidget* owner, QLineEdit* edit);

}  // namespace cv::volume
