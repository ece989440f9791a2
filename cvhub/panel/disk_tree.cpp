/*
 * Builds the tree's data for each disk: a title, the folder its files are in, and lines of image
 * path, sizes and, for letter slots, the algorithms and file system. ReselectedEntry picks which
 * entry to select after a refill.
 */
#include "cvhub/panel/disk_tree.h"

#include "cvhub/drives/disk_folder.h"
#include "volume/algorithms/byte_size.h"
#include "volume/helpers/mount_point.h"

namespace cv::hub {
namespace {

std::string AlgorithmLine(const char* label, const AlgorithmText& algorithm) {
    // Example: "Data algo: name (256 bits)".
    return std::string(label) + ": " + algorithm.name + " (" + std::to_string(algorithm.keyBits) + " bits)";
}

}  // namespace

SizeText SizeTextOr(const SizeText& given) {
    if (given) return given;
    // The fallback formats the byte count in a 16-character field.
    return [](uint64_t bytes) { return volume::FormatByteSize(16, bytes); };
}

bool IsLetterSlot(int slot) { return slot >= 0 && slot < volume::kLetterSlots; }

TreeEntry MakeTreeEntry(const PanelDisk& disk, const SizeText& sizeText) {
    TreeEntry entry;
    entry.slot = disk.slot;
    // Slot 0 gives "C:" and slot 2 gives "E:"; a folder slot has no letter.
    const std::string letter = IsLetterSlot(disk.slot) ? std::string(1, char('C' + disk.slot)) + ":" : std::string();
    // A folder is named as it is: only a letter carries a colon.
    entry.text = (letter.empty() ? disk.mountPoint : letter) + " (" + disk.displayName + ")";
    // A letter slot's files live in the folder DiskFolder gives; a folder slot's are at its mount
    // point.
    entry.folder = letter.empty() ? disk.mountPoint : DiskFolder(letter);
    entry.lines.push_back({"Files in: " + entry.folder, kIconFolder});
    entry.lines.push_back({"File name : " + disk.imagePath, kIconImageFile});
    // Clamped to 0 when the free space reported exceeds the total, instead of wrapping around.
    const uint64_t allocated = disk.totalBytes >= disk.freeBytes ? disk.totalBytes - disk.freeBytes : 0;
    entry.lines.push_back({"Total space: " + sizeText(disk.totalBytes), kIconTotal});
    entry.lines.push_back({"Allocated space: " + sizeText(allocated), kIconAllocated});
    entry.lines.push_back({"Free space: " + sizeText(disk.freeBytes), kIconFree});
    // What the driver and the file system tell by letter; a folder slot has none.
    if (!IsLetterSlot(disk.slot)) return entry;
    if (disk.algorithms.data) entry.lines.push_back({AlgorithmLine("Data algo", *disk.algorithms.data), kIconDataAlgo});
    if (disk.algorithms.key) entry.lines.push_back({AlgorithmLine("Key algo", *disk.algorithms.key), kIconKeyAlgo});
    // The hash line carries no bit count.
    if (disk.algorithms.hash) entry.lines.push_back({"Hash algo: " + disk.algorithms.hash->name, kIconHash});
    if (!disk.fileSystem.empty()) entry.lines.push_back({"File system: " + disk.fileSystem, kIconFileSystem});
    return entry;
}

std::optional<size_t> ReselectedEntry(const std::vector<TreeEntry>& entries, std::optional<int> selectedSlot) {
    if (!selectedSlot) return std::nullopt;
    for (size_t index = 0; index < entries.size(); ++index) {
        // The first entry whose slot is not below the one selected before wins. Example: slot 5
        // was selected and the entries hold slots 2 and 7, so the result is index 1.
        if (entries[index].slot >= *selectedSlot) return index;
    }
    return std::nullopt;
}

}  // namespace cv::hub
