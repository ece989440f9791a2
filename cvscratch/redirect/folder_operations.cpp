/*
 * Switches the temp folder and four shell folders between their saved place and a path on the
 * temporary disk. On enable the old value is saved first; the folder values are then rewritten
 * and, for shell folders, a link is put where the folder lived. On disable the link is undone, the
 * saved value is written back and the saved path is cleared last. RedirectStep marks each stage.
 */
#include "cvscratch/redirect/folder_operations.h"

#include <string>

#include "cvscratch/redirect/folder_links.h"
#include "cvscratch/redirect/folder_values.h"
#include "cvscratch/redirect/redirect_steps.h"
#include "cvscratch/redirect/saved_paths.h"
#include "cvscratch/redirect/session_environment.h"
#include "volume/helpers/program_context.h"

namespace cv::scratch {
namespace {

CLogger& Log() { return volume::ProgramLogger(); }

const char* Mode(bool enable) { return enable ? "enable" : "disable"; }

// Writes the folder's values: the cache through its composing rule, the
// others as they are; the user's Shell Folders first, as the shell reads them.
void WriteShellFolderValues(int index, const std::string& path) {
    const char* valueName = FolderEntryOf(index)->valueName;
    for (const char* key : {kShellFoldersKey, kUserShellFoldersKey}) {
        if (index == 1) {
            SetInetCachePath(key, valueName, path);
        } else {
            SetCookFav(key, valueName, path);
        }
    }
    RedirectStep("values written");
}

// One of the shell folders (cache, cookies, favourites, recent).
void ChangeShellFolder(int index, const char* logName, const char* path, bool enable) {
    CV_LOG(Log(), "%s: %s\n", logName, Mode(enable));
    const FolderEntry& entry = *FolderEntryOf(index);
    // An empty target stops the change before anything is touched.
    const std::string target = ReadOrSaveOldPath(enable, index, entry.valueName, path);
    if (target.empty()) return;
    // The value as it is now says where our link, if any, points.
    const std::string current = ReadFolderValue(kShellFoldersKey, entry.valueName);
    const std::string linked = LinkedFolderPath(index);
    if (!enable) {
        // The link is undone against the value it was made for, and the saved path is cleared only
        // after the values are back, so a run that stops midway still has it.
        RestoreFolderLink(linked, current);
        WriteShellFolderValues(index, target);
        RegSetOldPath(index, "");
        RedirectStep("saved path cleared");
        return;
    }
    if (entry.place == FolderPlace::None) CV_LOG(Log(), "Folder <%s> has no counterpart here\n", entry.name);
    // When the current value already equals the target, its link is kept; otherwise a link made
    // for another target is undone first.
    if (current != target) RestoreFolderLink(linked, current);
    WriteShellFolderValues(index, target);
    RedirectFolderLink(linked, target);
}

}  // namespace

void ChangeTemp(const char* path, bool enable) {
    CV_LOG(Log(), "ChangeTemp: %s\n", Mode(enable));
    std::string target;
    if (enable) {
        // The old TMP value is saved only when none is saved yet, so enabling twice does not store
        // the disk's path as the old one; an empty TMP falls back to the default path.
        if (RegGetOldPath(0).empty()) {
            std::string defPath = ReadFolderValue(kEnvironmentKey, "TMP");
            if (defPath.empty()) defPath = DefaultFolderPath(0);
            CV_LOG(Log(), "ChangeTemp: defPath=%s\n", defPath.c_str());
            RegSetOldPath(0, defPath);
            RedirectStep("saved");
        }
        target = path != nullptr ? path : "";
    } else {
        target = RegGetOldPath(0);
    }
    if (target.empty()) return;
    SetCookFav(kEnvironmentKey, "TEMP", target);
    SetCookFav(kEnvironmentKey, "TMP", target);
    RedirectStep("values written");
    PublishTemporaryFolder(target);
    RedirectStep("environment set");
    // As with the shell folders, the saved path is cleared only after the values and the
    // environment are set.
    if (!enable) {
        RegSetOldPath(0, "");
        RedirectStep("saved path cleared");
    }
}

void ChangeInetTemp(const char* path, bool enable) { ChangeShellFolder(1, "ChangeInetTemp", path, enable); }
void ChangeCookies(const char* path, bool enable) { ChangeShellFolder(2, "ChangeCookies", path, enable); }
void ChangeFavorites(const char* path, bool enable) { ChangeShellFolder(3, "ChangeFavorites", path, enable); }
void ChangeRecent(const char* path, bool enable) { ChangeShellFolder(4, "ChangeRecent", path, enable); }

}  // namespace cv::scratch
