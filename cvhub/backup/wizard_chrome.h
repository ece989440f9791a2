#pragma once
// What the two header wizards share: the sheet's look and the browse for
// backup files.
#include <string>

#include "widgets/file_dialogs.h"

class QWidget;
class QWizard;

namespace cv::hub {

inline constexpr const char* kBackupSidePicture = "HdrBackup.bmp";
inline constexpr const char* kRestoreSidePicture = "HdrRestore.bmp";
// The help page of both wizards (Help and F1).
inline constexpr const char* kHeaderWizardsHelpTopic = "4.9.html";
// A header copy is kept beside its image under the image's name and this.
inline constexpr const char* kBackupExtension = ".bcp";

// The wizard style with header titles and subtitles, the caption from
// `titleKey`, the program's icon, the wizard's picture (`picture`, a bitmap
// of the language folder) in the header, the buttons labelled from the
// language texts, and the help page on Help and F1.
void SetUpHeaderWizard(QWizard& wizard, const char* titleKey, const char* picture);

// A backup file (filter "STR_WA_BACKUP_FILTER_STRING": the copies and all
// files; extension "bcp"), starting in the folder of `near` (the copy named
// so far, or the image) where it exists, else in the last backup folder.
volume::OpenFileRequest BackupFileRequest(QWidget* owner, bool mustExist, const std::string& near);

}  // namespace cv::hub
