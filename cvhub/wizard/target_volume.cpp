/*
 * Probes the file system that an image path would land on. ExamineTarget combines four pieces: the
 * mount point from VolumeRootOf, the disk space from the volume helpers, a hole-punch test that
 * SupportsHoles runs on a scratch file, and the kind of file system. The size page reads the
 * result, adds ExistingFileSize to the free space, and shows it through FreeSpaceText and
 * FormatFreeSpaceLabel.
 */
#include "cvhub/wizard/target_volume.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <vector>

#include "volume/helpers/disk_info.h"
#include "volume/helpers/paths.h"
#include "volume/helpers/text_arguments.h"

namespace cv::hub {
namespace {

constexpr size_t kProbeBlock = 64 * 1024;

// A scratch file of ours in the folder, already unlinked; -1 when none can be made.
int ScratchFile(const std::string& folder) {
    // O_TMPFILE gives an unnamed file that disappears on close; where the file system refuses it,
    // a named file is made instead.
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    std::random_device random;
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::string name = folder + "/.cryvane-probe-" + std::to_string(random());
        // O_EXCL with O_NOFOLLOW never opens an existing file or a link. The name is unlinked at
        // once, so the file vanishes when closed.
        const int named = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (named >= 0) {
            ::unlink(name.c_str());
            return named;
        }
        // Only a name collision is worth another random name; any other error ends the attempt.
        if (errno != EEXIST) return -1;
    }
    return -1;
}

}  // namespace

std::string VolumeRootOf(const std::string& path) {
    std::filesystem::path at = volume::NearestExistingPath(path);
    if (at.empty()) return {};
    struct stat info {};
    if (::stat(at.c_str(), &info) != 0) return {};
    if (!S_ISDIR(info.st_mode)) at = at.parent_path();
    std::error_code ec;
    at = std::filesystem::canonical(at, ec);
    if (ec) return {};
    // Climbs while the parent is on the same device as the starting path. The root "/" has no
    // relative path, so the loop ends there at the latest.
    while (at.has_relative_path()) {
        struct stat parent {};
        if (::stat(at.parent_path().c_str(), &parent) != 0 || parent.st_dev != info.st_dev) break;
        at = at.parent_path();
    }
    return at.string();
}

bool SupportsHoles(const std::string& folder) {
    const int fd = ScratchFile(folder);
    if (fd < 0) return false;
    const std::vector<char> block(kProbeBlock, 'p');
    // Both the write and the punch must succeed; Linux accepts PUNCH_HOLE only together with
    // KEEP_SIZE.
    const bool punched = ::pwrite(fd, block.data(), block.size(), 0) == ssize_t(block.size()) &&
                         ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, kProbeBlock) == 0;
    ::close(fd);
    return punched;
}

uint64_t ExistingFileSize(const std::string& path) {
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
    return uint64_t(info.st_size);
}

TargetVolume ExamineTarget(const std::string& imagePath) {
    TargetVolume target;
    target.root = VolumeRootOf(imagePath);
    std::filesystem::path folder = volume::NearestExistingPath(imagePath);
    struct stat info {};
    if (!folder.empty() && ::stat(folder.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) folder = folder.parent_path();
    uint64_t total = 0, used = 0;
    // Only the available byte count is kept; total and used are discarded.
    volume::GetPathDiskSpace(imagePath, total, target.available, used);
    target.sparse = !folder.empty() && SupportsHoles(folder.string());
    const int kind = volume::GetPathFileSystemKind(imagePath);
    target.noSizeLimit = kind == volume::kFileSystemFull;
    target.fat32 = kind == volume::kFileSystemFat32;
    return target;
}

std::string FreeSpaceText(uint64_t bytes, const volume::ByteUnits& units) {
    if (bytes < 2048) return std::to_string(bytes) + " " + units.bytes;
    if (bytes < (uint64_t(2) << 20)) return std::to_string(bytes >> 10) + " " + units.kilobytes;
    // For example, 3000000 bytes is at least 2 MiB, so it shows as 3000000 >> 20 = 2 MB, while
    // 2147483647 bytes already shows as 1 GB.
    if (bytes <= 2147483646u) return std::to_string(bytes >> 20) + " " + units.megabytes;
    return std::to_string(bytes >> 30) + " " + units.gigabytes;
}

std::string FormatFreeSpaceLabel(const std::string& format, const std::string& root, const std::string& size) {
    return volume::FormatTextArguments(format, "Free space on %s: %s", {volume::TextArg(root), volume::TextArg(size)});
}

}  // namespace cv::hub
