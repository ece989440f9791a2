#pragma once
// Moving the user's folders onto the temporary disk and back ("secfold").
// Enable with a path: the folder's old path is saved once ("OldPath<n>"),
// its registry values name the new path, and the folder follows on this
// system (environment or link). Disable (path null): the folder comes back,
// its values get the saved path, and only then is the saved path cleared, so
// a run stopped anywhere is undone by the next one.
#include "cvscratch/redirect/folder_table.h"

namespace cv::scratch {

void ChangeTemp(const char* path, bool enable);
void ChangeInetTemp(const char* path, bool enable);
void ChangeCookies(const char* path, bool enable);
void ChangeFavorites(const char* path, bool enable);
void ChangeRecent(const char* path, bool enable);

using FolderOperation = void (*)(const char* path, bool enable);
// The operations by folder index.
inline constexpr FolderOperation kFolderOperations[kFolderCount] = {ChangeTemp, ChangeInetTemp, ChangeCookies,
                                                                    ChangeFavorites, ChangeRecent};

}  // namespace cv::scratch
