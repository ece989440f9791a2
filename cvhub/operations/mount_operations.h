#pragma once
// Mounting from the management program: the mount dialog on the user's
// request, the permanent images at start-up, and an image named on the
// command line. The dialog itself stays behind MountDialogRunner, so the
// rules here run without widgets.
#include <functional>
#include <optional>
#include <string>

#include "cvhub/mount/mount_driver.h"
#include "cvhub/mount/mount_params.h"
#include "volume/helpers/mount_point.h"
#include "volume/partition/partition_status.h"

namespace cv::hub {

// What the mount dialog answered: its status as CMount::Mount gives it (1080
// when something was mounted) and, when the image itself was mounted, the
// parameters it was mounted with.
struct MountDialogResult {
    int status = -1;
    std::optional<MountParams> mounted;
};

// Runs the mount dialog with the parameters (null: none).
using MountDialogRunner = std::function<MountDialogResult(const MountParams*)>;

// The mount dialog without parameters; true when the user mounted a disk.
bool ShowMountDialog(const MountDialogRunner& runDialog);

// How the permanent list's partitions are mounted.
struct PermanentPartitionMount {
    // The partition's state (volume::PartitionStateOf).
    std::function<volume::PartitionState(const std::string& volumeName)> state;
    // The partition mount dialog for the volume name ("\\?\Volume{GUID}\"),
    // the entry's mount point and the title suffix (the entry's size); true
    // when it mounted the partition. None: no partition mounts from here.
    std::function<bool(const std::string& volumeName, const volume::MountPoint& mountPoint,
                       const std::string& titleSuffix)>
        runDialog;
};

// The machine's partitions' states, and no dialog.
PermanentPartitionMount MachinePermanentPartitions();

// Mounts every readable entry of the permanent list that is not mounted
// yet; an entry that mounted is rewritten with what the dialog used (mount
// point, key sources, read-only, token object, key file; never a password),
// one that does not mount is told to the user. A partition opens the
// partition mount dialog, unless its state refuses a mount (an unfinished
// decryption or re-encryption, or a state that cannot be read), which is
// told without a dialog. An unreadable entry is logged, dropped from the list
// and skipped; the remaining entries are numbered again from 0 without gaps.
void MountPermanent(MountDriver& driver, const MountDialogRunner& runDialog,
                    const PermanentPartitionMount& partitions = MachinePermanentPartitions());

// The parameters for an image named on the command line: the default key
// sources (the password alone when none are saved), read-only when the user
// may not write the file, the start-up setting, and the highest letter
// neither this driver nor the system uses (none: no mount point).
MountParams CommandLineMountParams(const std::string& imagePath, MountDriver& driver);

// The command line's text names an image: surrounding quotes are removed,
// and the mount dialog opens with CommandLineMountParams. A path that does
// not exist is ignored; one that is no regular file (a folder, a device) is
// refused with a message. False only for empty text.
bool ProcessCommandLine(const std::string& text, MountDriver& driver, const MountDialogRunner& runDialog);

}  // namespace cv::hub
