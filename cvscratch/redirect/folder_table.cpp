/*
 * Holds the fixed table of the five redirectable folders and answers, by index, each one's entry,
 * log name, default path and redirection bit. Every lookup checks the index first, so an index
 * outside 0 to 4 gives null, an empty string or false. The cache and the recent documents default
 * to the same real folders their links replace.
 */
#include "cvscratch/redirect/folder_table.h"

#include <cstdlib>

#include "platform/base/user_folders.h"
#include "volume/settings/settings_store.h"

namespace cv::scratch {
namespace {

// Row order is the folder index, matching kFolderOperations and the OldPath<n> numbers.
constexpr FolderEntry kFolders[kFolderCount] = {
    {"Temporary Files", "Temp", "TMP", FolderPlace::Environment},
    {"Temporary Internet Files", "Temporary Internet Files", "Cache", FolderPlace::Link},
    {"Cookies", "Cookies", "Cookies", FolderPlace::None},
    {"Favorites", "Favorites", "Favorites", FolderPlace::None},
    {"Recent", "Recent", "Recent", FolderPlace::Link},
};

// Only an absolute $TMPDIR counts; an unset or relative one (say "tmp") gives "/tmp".
std::string TemporaryFolder() {
    const char* value = std::getenv("TMPDIR");
    return value != nullptr && value[0] == '/' ? value : "/tmp";
}

}  // namespace

const FolderEntry* FolderEntryOf(int index) { return index >= 0 && index < kFolderCount ? &kFolders[index] : nullptr; }

const char* FolderName(int index) {
    const FolderEntry* entry = FolderEntryOf(index);
    return entry != nullptr ? entry->name : nullptr;
}

std::string LinkedFolderPath(int index) {
    switch (index) {
        case 1: return UserCacheFolder().string();
        case 4: return (UserDataFolder() / "RecentDocuments").string();
        default: return {};
    }
}

std::string DefaultFolderPath(int index) {
    switch (index) {
        case 0: return TemporaryFolder();
        case 1:
        case 4: return LinkedFolderPath(index);
        case 2:
        // valueName doubles as the folder name: index 2 gives <home>/Cookies, index 3
        // <home>/Favorites.
        case 3: return (UserHomeFolder() / kFolders[index].valueName).string();
        default: return {};
    }
}

bool IsFolderRedirected(int index) {
    // The range check runs before the cast, so a negative index never reaches the bit test.
    return FolderEntryOf(index) != nullptr && volume::IsFolderRedirected(static_cast<uint32_t>(index));
}

}  // namespace cv::scratch
