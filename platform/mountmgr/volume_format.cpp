/*
 * Builds mkfs command lines and runs them on a volume of the mount manager. FormatVolume queries
 * the volume, sizes its raw device, asks FormatCommand for the arguments and resolves the tool's
 * path. It then holds raw access from the manager while the tool runs, and ends that access before
 * querying again. The second query decides whether the new file system came back on every mount
 * point.
 */
#include "platform/mountmgr/volume_format.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>

#include <cerrno>

#include "platform/base/unique_fd.h"
#include "platform/mountmgr/tool_process.h"

namespace cv {
namespace {

// 16 MiB: FAT volumes smaller than this get FAT12.
constexpr uint64_t kFat12Limit = 16ull << 20;
constexpr uint32_t kFatSector = 512;

std::error_code Errno(int error) { return std::error_code(error, std::system_category()); }

// Size in bytes of the block device, read with BLKGETSIZE64; a failed open or ioctl is returned as
// its errno.
std::error_code DeviceSize(const std::filesystem::path& device, uint64_t& size) {
    UniqueFd fd(::open(device.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid() || ::ioctl(fd.get(), BLKGETSIZE64, &size) != 0) return Errno(errno);
    return {};
}

// The type the probe must find on a volume the tool made.
std::string ProbedType(FormatFileSystem file_system) {
    // FAT and FAT32 both probe as vfat, so both leave the switch for the shared return.
    switch (file_system) {
        case FormatFileSystem::kNtfs: return "ntfs";
        case FormatFileSystem::kExt4: return "ext4";
        case FormatFileSystem::kFat:
        case FormatFileSystem::kFat32: break;
    }
    return "vfat";
}

// True only when the probe finds the requested type, no mount error was recorded, and the volume
// is mounted on as many places as it has mount points.
bool MountedEverywhere(const VolumeInfo& info, FormatFileSystem file_system) {
    return info.file_system == ProbedType(file_system) && !info.mount_error &&
           info.mounted_on.size() == info.mount_points.size();
}

}  // namespace

std::error_code FormatCommand(const FormatOptions& options, const std::string& device, uint64_t size,
                              std::vector<std::string>& command) {
    if (options.file_system == FormatFileSystem::kExt4) {
        // The tool makes the root folder the owner's, so nothing of root's
        // stands between the owner and the new disk.
        command = {"mkfs.ext4", "-q"};
        if (!options.label.empty()) command.insert(command.end(), {"-L", options.label});
        // For ext4 the cluster size is passed as the block size in bytes.
        if (options.cluster_size != 0) command.insert(command.end(), {"-b", std::to_string(options.cluster_size)});
        command.insert(command.end(), {"-E", "root_owner=" + std::to_string(options.owner.uid) + ":" +
                                                 std::to_string(options.owner.gid)});
    } else if (options.file_system == FormatFileSystem::kNtfs) {
        command = {"mkfs.ntfs"};
        if (options.quick) command.push_back("-Q");
        if (!options.label.empty()) command.insert(command.end(), {"-L", options.label});
        // mkfs.ntfs takes the cluster size in bytes.
        if (options.cluster_size != 0) command.insert(command.end(), {"-c", std::to_string(options.cluster_size)});
    } else {
        // FAT never silently becomes FAT32: the size picks FAT12 or FAT16,
        // and a volume too big for FAT16 fails in the tool.
        const char* bits = options.file_system == FormatFileSystem::kFat32 ? "32" : size < kFat12Limit ? "12" : "16";
        command = {"mkfs.fat", "-F", bits};
        if (!options.label.empty()) command.insert(command.end(), {"-n", options.label});
        if (options.cluster_size != 0) {
            // -s counts 512-byte sectors, so 8192 bytes becomes 16 and 1000 bytes is refused.
            if (options.cluster_size % kFatSector != 0) return Errno(EINVAL);
            command.insert(command.end(), {"-s", std::to_string(options.cluster_size / kFatSector)});
        }
    }
    // The device is always the last argument; FormatVolume relies on that to swap in the device it
    // holds.
    command.push_back(device);
    return {};
}

std::error_code FormatVolume(MountManager& manager, const std::string& device_name, const FormatOptions& options,
                             FormatReport& report) {
    report = FormatReport{};
    const std::optional<VolumeInfo> before = manager.Query(device_name);
    // An unknown device gives ENOENT and a read-only one gives EROFS before anything else is done.
    if (!before) return Errno(ENOENT);
    if (before->read_only) return Errno(EROFS);
    uint64_t size = 0;
    std::vector<std::string> command;
    if (std::error_code error = DeviceSize(before->raw_device, size)) return error;
    // The queried device's size picks the FAT variant here; the device argument itself is replaced
    // once access is held.
    if (std::error_code error = FormatCommand(options, before->raw_device.string(), size, command)) return error;
    const std::string tool = FindTool(command.front());
    // A missing tool is reported as an outcome, not an error: nothing has been opened or written.
    if (tool.empty()) {
        report.outcome = FormatOutcome::kToolMissing;
        return {};
    }
    // RunTool refuses bare names, so the found absolute path replaces the tool name.
    command.front() = tool;

    RawVolumeAccess access;
    // Raw access is asked for only after every check has passed; its errors are returned
    // unchanged, and nothing has been written.
    if (std::error_code error = manager.OpenRaw(device_name, access)) return error;
    // The tool writes where the access holds: the device it names is the one held.
    command.back() = access.device().string();
    ToolRun run;
    const std::error_code started = RunTool(command, true, kMaxFormatOutput, run);
    // Ended before the query that follows, so that query sees the volume after the access is given
    // up.
    access.End();
    report.tool_status = run.exit_status;
    // When the tool could not start, the reason replaces the output and tool_status stays -1.
    report.output = started ? "cannot start " + tool + ": " + started.message() : std::move(run.output);
    const std::optional<VolumeInfo> after = manager.Query(device_name);
    // A tool that could not start counts as failed, the same as a nonzero exit.
    if (started || run.exit_status != 0) {
        report.outcome = FormatOutcome::kToolFailed;
    } else {
        report.outcome = after && MountedEverywhere(*after, options.file_system) ? FormatOutcome::kFormatted
                                                                                 : FormatOutcome::kNotMounted;
    }
    return {};
}

}  // namespace cv
