/*
 * Turns the volume list into the partition dialog's rows and picks each row's state texts and
 * buttons. A volume whose GUID name matches a mounted image is shown as mounted, with the image's
 * mount point and label; every other volume gets its state and processed count from the status
 * query. For states that keep a saved label, the row shows that label without a mount path, and
 * the current label is saved when none is stored. The size suffix and the percent are added only
 * when the sector count is nonzero. PartitionStateKey and PartitionStateText produce the state
 * column, and PartitionButtonsFor limits the buttons to those the program offers.
 */
#include "cvhub/partitions/partition_rows.h"

#include <algorithm>
#include <iterator>
#include <optional>

#include "client/partition/partition_names.h"
#include "cvhub/common/program_text.h"

namespace cv::hub {
namespace {

using namespace volume;

CLogger& Log() { return ProgramLogger(); }

const MountedImage* MountedAs(const std::vector<MountedImage>& mounted, const std::string& volumeName) {
    // Only images whose path is a volume GUID name are compared, and the first match wins.
    const auto found = std::find_if(mounted.begin(), mounted.end(), [&](const MountedImage& disk) {
        return IsVolumeGuidName(disk.imagePath) && IsSameVolumeGuid(disk.imagePath, volumeName);
    });
    return found != mounted.end() ? &*found : nullptr;
}

// Takes every state whose value lies between PARTST_ENCRYPTED and PARTST_RECRYPTING, so it depends
// on the enum's order.
bool KeepsSavedLabel(PartitionState state) { return state >= PARTST_ENCRYPTED && state <= PARTST_RECRYPTING; }

// The saved label of an encrypted partition, saving its current one when
// none is saved yet; nullopt when none was saved before.
std::optional<std::string> SavedLabel(const PartitionLabels& labels, const PartitionRow& row) {
    // An empty read callback counts as nothing saved.
    if (std::string saved; labels.read && labels.read(row.volumeName, saved)) return saved;
    // The drive index is parsed from the row's mount path. Even after saving, nullopt is returned,
    // so this listing shows the current label and the next listing shows the saved one.
    if (labels.save) {
        MountPoint mountPoint;
        mountPoint.Parse(row.mountPath.c_str());
        labels.save(row.volumeName, mountPoint.GetDriveIndex());
    }
    return std::nullopt;
}

std::string DisplayText(const std::string& label, const std::string& mountPath) {
    // For example: ("", "") gives "?", ("data", "/media/data") gives "data (/media/data)", and
    // ("", "/media/fresh") gives "(/media/fresh)".
    if (mountPath.empty()) return label.empty() ? "?" : label;
    return label.empty() ? "(" + mountPath + ")" : label + " (" + mountPath + ")";
}

const char* LogWord(PartitionState state) {
    switch (state) {
        case PARTST_NORMAL: return "Normal,";
        case PARTST_MOUNTED: return "Mounted:";
        case PARTST_ENCRYPTED: return "Encrypted,";
        case PARTST_ENCRYPTING: return "Encrypting,";
        case PARTST_DECRYPTING: return "Decrypting,";
        case PARTST_RECRYPTING: return "Recrypting,";
        case PARTST_NOACCESS: return "No access,";
        default: return "Unknown,";
    }
}

}  // namespace

std::vector<PartitionRow> BuildPartitionRows(const std::vector<VolumeRecord>& volumes,
                                             const std::vector<MountedImage>& mounted,
                                             const PartitionStatusQuery& status, const PartitionLabels& labels,
                                             const ByteUnits& units) {
    std::vector<PartitionRow> rows;
    for (const VolumeRecord& volume : volumes) {
        PartitionRow row;
        row.volumeName = volume.volumeName;
        row.mountPath = volume.mountPath;
        row.device = volume.device;
        std::string label = volume.label;
        // A mounted volume is never passed to the status query, so its processed count stays 0.
        if (const MountedImage* disk = MountedAs(mounted, volume.volumeName)) {
            CV_LOG(Log(), "'%s': It is our partition\n", volume.volumeName.c_str());
            row.state = PARTST_MOUNTED;
            row.mountPath = disk->mountPoint;
            label = disk->label;  // the device's own label is encrypted
        } else {
            row.state = status(volume, row.processed);
        }
        const std::optional<std::string> saved = KeepsSavedLabel(row.state) ? SavedLabel(labels, row) : std::nullopt;
        // A saved label is shown without the mount path, for example "Old data" followed by the
        // size.
        row.text = saved ? DisplayText(*saved, {}) : DisplayText(label, row.mountPath);
        // A zero sector size is guarded so it never divides. For example, 8388608 bytes / 512 =
        // 16384 sectors.
        row.sectors = volume.sectorSize != 0 ? volume.bytes / volume.sectorSize : 0;
        if (row.sectors != 0) {
            // processed is clamped to the sector count, so the percent never exceeds 100. For
            // example, 8192 of 16384 gives 50.
            row.percent = uint32_t(std::min<uint64_t>(row.processed, row.sectors) * 100 / row.sectors);
            // The size is appended only to rows whose size is known.
            row.text += FormatSizeSuffix(volume.bytes, units);
        }
        CV_LOG(Log(), "%s sectorsProcessed=%llu, numberOfSectors=%llu, percent=%u\n", LogWord(row.state),
               static_cast<unsigned long long>(row.processed), static_cast<unsigned long long>(row.sectors),
               row.percent);
        rows.push_back(std::move(row));
    }
    return rows;
}

const char* PartitionStateKey(PartitionState state) {
    switch (state) {
        case PARTST_NORMAL: return "STR_PART_STATUS_NORMAL";
        case PARTST_MOUNTED: return "STR_PART_STATUS_MOUNTED";
        case PARTST_ENCRYPTED: return "STR_PART_STATUS_ENCRYPTED";
        case PARTST_ENCRYPTING: return "STR_PART_STATUS_ENCRYPTING";
        case PARTST_DECRYPTING: return "STR_PART_STATUS_DECRYPTING";
        case PARTST_RECRYPTING: return "STR_PART_STATUS_RECRYPTING";
        case PARTST_NOACCESS: return "STR_PART_STATUS_NOACCESS";
        default: return "STR_PART_STATUS_UNKNOWN";
    }
}

std::string PartitionStateText(const std::string& format, uint32_t percent) {
    std::string text;
    for (size_t at = 0; at < format.size(); ++at) {
        // Each "%d" becomes the percent and "%%" becomes one "%"; any other '%' is copied. For
        // example, "X %d%%" with 50 gives "X 50%".
        if (format[at] == '%' && at + 1 < format.size() && format[at + 1] == 'd') {
            text += std::to_string(percent);
            ++at;
        } else if (format[at] == '%' && at + 1 < format.size() && format[at + 1] == '%') {
            text += '%';
            ++at;
        } else {
            text += format[at];
        }
    }
    return text;
}

std::set<int> PartitionButtonsFor(PartitionState state, bool recovery, const std::set<int>& available) {
    std::set<int> buttons;
    switch (state) {
        case PARTST_NORMAL:
            buttons = {kPartitionEncryptButton};
            // The recovery switch only adds decrypt, and only for a plain partition.
            if (recovery) buttons.insert(kPartitionDecryptButton);
            break;
        case PARTST_MOUNTED: buttons = {kPartitionDismountButton}; break;
        case PARTST_ENCRYPTED:
            buttons = {kPartitionDecryptButton, kPartitionRecryptButton, kPartitionMountButton};
            break;
        // A partly encrypted partition is continued by mounting it, or turned back.
        case PARTST_ENCRYPTING: buttons = {kPartitionDecryptButton, kPartitionMountButton}; break;
        case PARTST_DECRYPTING: buttons = {kPartitionEncryptButton, kPartitionDecryptButton}; break;
        case PARTST_RECRYPTING: buttons = {kPartitionRecryptButton}; break;
        default: break;  // unknown or not the user's: nothing may be started on it
    }
    std::set<int> allowed;
    // Intersecting with `available` keeps an operation the program lacks greyed even where the
    // state allows it. Both inputs are std::set, so they are sorted as set_intersection needs.
    std::set_intersection(buttons.begin(), buttons.end(), available.begin(), available.end(),
                          std::inserter(allowed, allowed.begin()));
    return allowed;
}

}  // namespace cv::hub
