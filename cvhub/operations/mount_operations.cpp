/*
 * Mounts images on the program's three paths: the plain dialog, the permanent entries kept in the
 * machine's settings, and a file named on the command line. Each path builds MountParams and hands
 * them to the MountDialogRunner given; a permanent partition goes to the partition dialog of
 * PermanentPartitionMount instead. An entry whose mount returns its parameters is rewritten with
 * them, and after all entries are tried the readable ones are renumbered from 0. A permanent
 * failure is told in an information box naming the image.
 */
#include "cvhub/operations/mount_operations.h"

#include <sys/stat.h>

#include <cerrno>

#include "cvhub/mount/mount_dialog.h"
#include "cvhub/mount/mount_procedure.h"
#include "cvhub/operations/command_line_letter.h"
#include "client/partition/partition_mount.h"
#include "platform/mountmgr/volume_name.h"
#include "platform/volumes/volume_names.h"
#include "volume/algorithms/byte_size.h"
#include "volume/helpers/message_boxes.h"
#include "volume/helpers/paths.h"
#include "volume/helpers/program_context.h"
#include "volume/settings/key_mode_setting.h"
#include "volume/settings/permanent_info.h"
#include "volume/settings/registry_layer.h"
#include "volume/settings/settings_store.h"
#include "cvhub/common/program_text.h"

namespace cv::hub {
namespace {

CLogger& Log() { return volume::ProgramLogger(); }

// Each key source is set from its own bit, so several can be on at once.
void ApplyKeyMode(MountParams& params, uint32_t mode) {
    params.usePassword = (mode & volume::kKeyModePassword) != 0;
    params.useToken = (mode & volume::kKeyModeTokenObject) != 0;
    params.useKeyFile = (mode & volume::kKeyModeKeyFile) != 0;
}

void TellPermanentFailure(const std::string& imagePath) {
    volume::ShowBox({ProgramText("STR_PERM_QUESTION") + "\n" + imagePath, volume::kProductName,
                     volume::BoxIcon::kInformation, volume::BoxButtons::kOk});
}

// The entry's stored choices become the dialog's starting values; the key file only when the key
// mode uses one, the mount point only when its text parses. The startup choice comes from the
// current settings, not the entry.
MountParams PermanentMountParams(const volume::PermanentInfo& entry) {
    const volume::PermanentInfoHead head = entry.head();
    MountParams params;
    params.readOnly = head.readOnly != 0;
    params.launchStartup = volume::GetStartup();
    ApplyKeyMode(params, head.keyMode);
    params.imagePath = entry.ImagePath();
    if (params.useKeyFile) params.keyFilePath = entry.KeyFilePath();
    params.objectName = entry.ObjectName();
    if (auto target = ParseMountPointText(entry.MountPoint())) params.mountPoint = *target;
    return params;
}

// The entry keeps its image path and size and takes what the mount used.
void RewritePermanentEntry(const std::string& entryName, const volume::PermanentInfo& entry, const MountParams& used) {
    // The size comes from the old head; key file and object name are stored only for the key
    // sources the mount used, empty otherwise.
    const auto record = volume::PackPermanentInfo(
        used.readOnly, used.mountPoint.Text(), used.KeyMode(), entry.head().size, entry.ImagePath(),
        used.useKeyFile ? used.keyFilePath : std::string(), used.useToken ? used.objectName : std::string());
    // When packing fails the entry stays untouched.
    if (!record) {
        CV_LOG(Log(), "Failed to pack permanent info\n");
        return;
    }
    if (volume::SetPermanentInfo(entryName, *record) != 0) CV_LOG(Log(), "SetPermanentInfo() failed\n");
}

// A partition entry: the partition mount dialog with the entry's mount
// point and size, unless the partition's state refuses a mount.
void MountPermanentPartition(const volume::PermanentInfo& entry, const PermanentPartitionMount& partitions) {
    const std::string imagePath = entry.ImagePath();
    // A path from which a GUID can be read is turned into its DOS volume name; otherwise the path
    // is used as it is.
    const std::optional<std::string> guid = VolumeGuidOf(imagePath);
    const std::string volumeName = guid ? DosVolumeName(*guid) : imagePath;
    // Without a state lookup the state is PARTST_UNKNOWN, and PartitionMountRefusal decides
    // whether that refuses.
    const volume::PartitionState state = partitions.state ? partitions.state(volumeName) : volume::PARTST_UNKNOWN;
    if (const char* refusal = volume::PartitionMountRefusal(state)) {
        CV_LOG(Log(), "Permanent partition %s is not mounted: %s\n", volumeName.c_str(), refusal);
        TellPermanentFailure(imagePath);
        return;
    }
    // MachinePermanentPartitions sets no dialog, so with it a permanent partition is always told
    // as a failure.
    if (!partitions.runDialog) {
        CV_LOG(Log(), "Permanent partition %s: no partition mount dialog\n", volumeName.c_str());
        TellPermanentFailure(imagePath);
        return;
    }
    volume::MountPoint mountPoint;
    mountPoint.Parse(entry.MountPoint().c_str());
    const std::string suffix = volume::FormatSizeSuffix(entry.head().size, volume::LanguageByteUnits());
    if (!partitions.runDialog(volumeName, mountPoint, suffix)) TellPermanentFailure(imagePath);
}

void MountPermanentEntry(const std::string& entryName, const volume::PermanentInfo& entry, MountDriver& driver,
                         const MountDialogRunner& runDialog, const PermanentPartitionMount& partitions) {
    const std::string imagePath = entry.ImagePath();
    // An image already mounted is skipped without a message and its entry stays.
    if (driver.IsImageMounted(imagePath)) return;
    if (IsVolumeName(imagePath)) {
        MountPermanentPartition(entry, partitions);
        return;
    }
    const MountParams params = PermanentMountParams(entry);
    const MountDialogResult result = runDialog(&params);
    // Any status other than mounted is told as a failure and leaves the entry.
    if (result.status != kMountDialogMounted) {
        TellPermanentFailure(imagePath);
        return;
    }
    // A decoy leaves no parameters: the entry stays as it was.
    if (!result.mounted) return;
    // The dialog may come back with another image than the entry's; that is told as a failure and
    // the entry is not rewritten.
    if (!volume::IsSamePath(result.mounted->imagePath, imagePath)) {
        TellPermanentFailure(imagePath);
        return;
    }
    RewritePermanentEntry(entryName, entry, *result.mounted);
}

// Numbers the entries still present again from 0 without gaps; an entry
// moves by being written under its new name before its old one is deleted.
void RenumberPermanentEntries() {
    // Example: entries 0, 2 and 5 with 2 unreadable: 0 stays, 2 is skipped, 5 is written as 1 and
    // then deleted, and next ends at 2.
    uint32_t next = 0;
    for (const uint32_t number : volume::PermanentEntryNumbers()) {
        std::string oldName;
        std::string newName;
        volume::MakePermanentEntryName(number, oldName);
        const auto entry = volume::GetPermanentInfo(oldName);
        if (!entry) continue;
        if (number != next) {
            volume::MakePermanentEntryName(next, newName);
            // A failed write stops before the old name is deleted, so no entry is lost; the later
            // entries keep their numbers.
            if (volume::SetPermanentInfo(newName, *entry) != 0) return;
            volume::DeleteRegistryValue(volume::Hive::LocalMachine, volume::kPermanentImagesKey, oldName);
        }
        ++next;
    }
}

}  // namespace

// Runs the dialog with no parameters; true only for a mounted result.
bool ShowMountDialog(const MountDialogRunner& runDialog) { return runDialog(nullptr).status == kMountDialogMounted; }

// Only the state lookup is set; runDialog stays empty.
PermanentPartitionMount MachinePermanentPartitions() {
    PermanentPartitionMount partitions;
    partitions.state = [](const std::string& volumeName) { return volume::PartitionStateOf(volumeName); };
    return partitions;
}

void MountPermanent(MountDriver& driver, const MountDialogRunner& runDialog,
                    const PermanentPartitionMount& partitions) {
    CV_LOG(Log(), "MountPermanent()\n");
    for (const uint32_t number : volume::PermanentEntryNumbers()) {
        std::string name;
        volume::MakePermanentEntryName(number, name);
        const auto entry = volume::GetPermanentInfo(name);
        if (!entry) {
            // A damaged entry is dropped by the read; the others still mount.
            CV_LOG(Log(), "GetPermanentInfo() failed\n");
            continue;
        }
        CV_LOG(Log(), "PermanentEntry: %u, %s\n", number, entry->ImagePath().c_str());
        MountPermanentEntry(name, *entry, driver, runDialog, partitions);
    }
    // Renumbering comes after all mounts, because the rewrites above use the entries' old names.
    RenumberPermanentEntries();
}

MountParams CommandLineMountParams(const std::string& imagePath, MountDriver& driver) {
    MountParams params;
    ApplyDefaultKeySources(params);
    params.imagePath = imagePath;
    // The image opens read-only when IsReadOnlyForUser says so; the key sources come from the
    // defaults.
    params.readOnly = IsReadOnlyForUser(imagePath);
    params.launchStartup = volume::GetStartup();
    // Example: Z: and Y: in use gives X:, slot 'X' - 'C' = 21, and 'C' + 21 turns it back into X:.
    // With every letter taken the mount point keeps its default.
    const int slot = ProposeLetterSlot(driver.MountedDrivesMask(), driver.LogicalDrives());
    if (slot >= 0) params.mountPoint = *LetterTarget(char('C' + slot));
    return params;
}

bool ProcessCommandLine(const std::string& text, MountDriver& driver, const MountDialogRunner& runDialog) {
    CV_LOG(Log(), "ProcessCommandLine: %s\n", text.c_str());
    // Only empty text returns false; every other case, a missing file too, counts as handled.
    if (text.empty()) return false;
    std::string path = text;
    // One pair of surrounding quotes is stripped; a lone quote of size 1 is left as it is.
    if (path.size() >= 2 && path.front() == '"' && path.back() == '"') path = path.substr(1, path.size() - 2);
    struct stat status {};
    // A missing path is only logged, with no box shown.
    if (::stat(path.c_str(), &status) != 0) {
        CV_LOG(Log(), "%s does not exist, err=%d\n", path.c_str(), errno);
        return true;
    }
    // Directories and other files that are not regular get an error box naming the path.
    if (!S_ISREG(status.st_mode)) {
        CV_LOG(Log(), "%s is no image file\n", path.c_str());
        volume::ShowErrorMessage(ProgramText("STR_CMDLINE_NOT_IMAGE") + "\n" + path);
        return true;
    }
    const MountParams params = CommandLineMountParams(path, driver);
    runDialog(&params);
    return true;
}

}  // namespace cv::hub
