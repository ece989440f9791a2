/*
 * Keeps each folder's pre-redirection path under the main key. ReadOrSaveOldPath is the entry
 * point for both directions: on enable it saves once and hands back the new path, and on disable
 * it only reads, leaving the clearing through RegSetOldPath to the caller.
 */
#include "cvscratch/redirect/saved_paths.h"

#include "cvscratch/redirect/folder_table.h"
#include "cvscratch/redirect/folder_values.h"
#include "cvscratch/redirect/redirect_steps.h"
#include "volume/helpers/program_context.h"
#include "volume/settings/registry_layer.h"

namespace cv::scratch {
namespace {

CLogger& Log() { return volume::ProgramLogger(); }

std::string OldPathName(int index) { return "OldPath" + std::to_string(index); }

}  // namespace

std::string RegGetOldPath(int index) {
    // The type starts as kNone, so a missing value never passes the string test below.
    uint32_t type = reg::kNone;
    const std::vector<uint8_t> data =
        volume::ReadRegistryBinary(reg::Hive::CurrentUser, volume::kMainKey, OldPathName(index), &type);
    std::string path;
    if (type == reg::kSz || type == reg::kExpandSz) {
        // Read again as a string so the path ends at its first NUL or at the end of its data.
        path = volume::ReadRegistryString(reg::Hive::CurrentUser, volume::kMainKey, OldPathName(index));
    } else if (!data.empty()) {
        CV_LOG(Log(), "RegGetOldPath: index:%d, value of type %u is not a path\n", index, type);
    }
    CV_LOG(Log(), "RegGetOldPath: index:%d, path=%s\n", index, path.c_str());
    return path;
}

void RegSetOldPath(int index, const std::string& path) {
    volume::WriteRegistryString(reg::Hive::CurrentUser, volume::kMainKey, OldPathName(index), path);
}

std::string ReadOrSaveOldPath(bool enable, int index, const char* valueName, const char* path) {
    CV_LOG(Log(), "ReadOrSaveOldPath: %s dirIndex=%d regVal=%s path=%s\n", enable ? "enable" : "disable", index,
           valueName, path != nullptr ? path : "");
    if (!enable) {
        std::string saved = RegGetOldPath(index);
        CV_LOG(Log(), "ReadOrSaveOldPath: restoring old path: %s\n", saved.c_str());
        return saved;
    }
    // Saving only when empty keeps the first saved path across repeated enables.
    if (RegGetOldPath(index).empty()) {
        CV_LOG(Log(), "ReadOrSaveOldPath: default path isn't saved, save now\n");
        std::string current = ReadFolderValue(kShellFoldersKey, valueName);
        // A missing Shell Folders value is saved as the default place, so a saved path is never
        // empty.
        RegSetOldPath(index, current.empty() ? DefaultFolderPath(index) : current);
        // Marked after the save, so a run stopped here already has its old path kept.
        RedirectStep("saved");
    }
    // A null path on enable returns an empty string.
    return path != nullptr ? path : "";
}

}  // namespace cv::scratch
