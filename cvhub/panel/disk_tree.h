#pragma once
// The control panel's tree of mounted disks as data: one entry per disk,
// named by its mount point and display name and keeping its slot, with the
// lines of what is known about it; and which entry is selected again after
// the tree is filled anew.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cvhub/panel/disk_description.h"

namespace cv::hub {

// Icons of the tree's image list, by index.
enum TreeIcon : int {
    kIconDisk = 0,
    kIconAllocated = 1,
    kIconDataAlgo = 2,
    kIconKeyAlgo = 3,
    kIconImageFile = 6,
    kIconFileSystem = 7,
    kIconHash = 8,
    kIconFree = 9,
    kIconTotal = 10,
    kIconFolder = kIconFileSystem,
};

// A mounted disk as the panel learns of it.
struct PanelDisk {
    int slot = -1;           // 0-23 the letters C: to Z:, 24-63 folders
    std::string mountPoint;  // "X:" or the folder
    std::string displayName;
    std::string imagePath;
    std::string volumeLabel;  // empty: none
    bool readOnly = false;
    bool temporary = false;  // this logon's temporary disk: never a permanent one
    bool partition = false;
    uint32_t keyMode = 0;  // KeyModeFlags of the mount
    std::string keyFile;
    std::string tokenObject;
    uint64_t imageSize = 0;
    uint64_t totalBytes = 0;
    uint64_t freeBytes = 0;
    DiskAlgorithms algorithms;  // letter slots only
    std::string fileSystem;     // "NTFS", "FAT", "FAT32", ...; empty: left out
};

struct TreeLine {
    std::string text;
    int icon = 0;
};

struct TreeEntry {
    int slot = -1;
    std::string text;
    std::string folder;  // where the disk's files are
    std::vector<TreeLine> lines;
};

// The size text of a byte count (the program's 16-character field).
using SizeText = std::function<std::string(uint64_t bytes)>;

// `given`, or else the program's own: the byte size in a 16-character field.
SizeText SizeTextOr(const SizeText& given);

bool IsLetterSlot(int slot);

// The entry of a disk: its first line says where its files are (a drive
// letter is only a name here).
TreeEntry MakeTreeEntry(const PanelDisk& disk, const SizeText& sizeText);

// The entry to select again after a refill: the first whose slot is not
// below the one selected before; none without a selection before or such an
// entry.
std::optional<size_t> ReselectedEntry(const std::vector<TreeEntry>& entries, std::optional<int> selectedSlot);

}  // namespace cv::hub
