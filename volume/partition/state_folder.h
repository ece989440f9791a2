#pragma once
// The partitions' state folder, $CRYVANE_ROOT/var/lib/cryvane/partitions: the
// progress file "{GUID}.bin" and the chunk journal "{GUID}.jnl" of every
// partition with an operation in place. The management program (as a user
// who may write the partition's block device, a member of "disk") and the
// mount service (root) both write there, so the folder belongs to root and
// the block devices' group, mode 02770; a folder of any other owner, group
// or mode (or a link) is refused. The driver host makes it when it starts.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/unique_fd.h"

namespace cv::volume {

inline constexpr mode_t kPartitionStateFolderMode = 02770;
inline constexpr const char* kBlockDeviceGroup = "disk";
inline constexpr std::string_view kProgressFileExtension = ".bin";
inline constexpr std::string_view kJournalFileExtension = ".jnl";

std::filesystem::path PartitionStateFolderPath();

// Makes the folder (and the machine folders above it, 0755) when missing,
// root:disk 02770; an existing folder is kept only when it is exactly that.
// A Win32 error, `why` saying what was wrong.
uint32_t MakePartitionStateFolder(std::string& why);

// The folder opened for use (never through a link), after checking owner,
// group and mode; a Win32 error (2 when missing, 5 when not as it must be),
// `why` saying what was wrong.
uint32_t OpenPartitionStateFolder(UniqueFd& out, std::string& why);

// Whether this process may keep a partition's state: search and write the
// folder (held open as `folderFd`; at its path when -1) and, where one is,
// read and write the file `name` in it. Checked with the effective ids
// before anything is taken offline.
bool MayWriteStateFiles(int folderFd, const std::string& name);

// Whether anything is at `name` in the folder (links not followed); true
// also when that cannot be told.
bool StateEntryPresent(int folderFd, const std::string& name);

// The name of a partition's state file in the folder: "{guid}" and the
// extension for a volume name in any of its forms (cv::VolumeGuidOf); for a
// device named by path ("\??\/dev/loop3"), the path with '/' as '_'. nullopt
// for anything else.
std::optional<std::string> PartitionStateFileName(std::string_view volumeName, std::string_view extension);

}  // namespace cv::volume
