#pragma once
// What the two header wizards share: the sheet's look and the browse for
// backup files.
#include "widgets/file_dialogs.h"

class QWidget;
class QWizard;

namespace cv::hub {

inline constexpr const char* kBackupSidePicture = "HdrBackup.bmp";
inline constexpr const char* kRestoreSidePicture = "HdrRestore.bmp";

// The wizard style with header titles and subtitles, the caption from
// `titleKey`, the program's icon, the wizard's picture (`picture`, a bitmap
// of the language folder) in the header, the buttons labelled from the
// language texts.
void SetUpHeaderWizard(QWizard& wizard, const char* titleKey, const char* picture);

// A backup file (filter "STR_WA_BACKUP_FILTER_STRING", extension "bcp"),
// starting in the last backup folder.
volume::OpenFileRequest BackupFileRequest(QWidget* owner, bool mustExist);

}  // namespace cv::hub
