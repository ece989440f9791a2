#pragma once
// The file system a new image goes to, as the size page needs it: where it
// is mounted, the space left to the user there, whether it takes sparse
// files, and its file-size limit.
#include <cstdint>
#include <string>

#include "volume/algorithms/byte_size.h"

namespace cv::hub {

struct TargetVolume {
    std::string root;          // the folder the file system is mounted on ("/home")
    uint64_t available = 0;    // bytes the user may still use on it
    bool sparse = false;       // it punches holes into files
    bool noSizeLimit = false;  // it keeps files of any size (NTFS, ext4, xfs, btrfs, tmpfs)
    bool fat32 = false;        // FAT32, with the 4 GiB limit of its files
};

// The volume of the image's path (its nearest existing folder).
TargetVolume ExamineTarget(const std::string& imagePath);

// The mount point of the file system holding the path (or its nearest
// existing folder); empty when nothing of the path exists.
std::string VolumeRootOf(const std::string& path);

// Whether files in `folder` can have holes punched into them: tried on a
// scratch file of the user's own, removed at once.
bool SupportsHoles(const std::string& folder);

// The size of the regular file at path (what overwriting it gives back); 0
// when there is none.
uint64_t ExistingFileSize(const std::string& path);

// "<number> <unit>": bytes below 2048 bytes, KB below 2 MiB, MB up to
// 2147483646 bytes, GB above (the number shifted down to the unit).
std::string FreeSpaceText(uint64_t bytes, const volume::ByteUnits& units);

// The free-space label: `format` with its two "%s" replaced by the root and
// the size text ("%%" is a percent sign); a format with other conversions
// gives way to the English label.
std::string FormatFreeSpaceLabel(const std::string& format, const std::string& root, const std::string& size);

}  // namespace cv::hub
