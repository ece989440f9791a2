#pragma once
// Program-wide flags and events of the management program.
#include <memory>
#include <string>

namespace cv::sync {
class NamedEvent;
}

namespace cv::hub {

// The new interface's look (skinned dialogs, the control panel, its menus).
bool UseNewInterface();
void SetUseNewInterface(bool on);
// The program was started with "/SETUP": the start-up actions and the setup
// request of a second start act on it.
bool SetupStartFlag();
void SetSetupStartFlag(bool on);
// The program was started with "/PARTITION_RECOVER": the partition dialog
// offers to decrypt a partition that looks normal.
bool PartitionRecoveryFlag();
void SetPartitionRecoveryFlag(bool on);
// The user asked to remove the electronic key safely: the token-removal
// watcher treats the next removal as planned and clears the flag when the
// token has gone.
bool SafeRemovalFlag();
void SetSafeRemovalFlag(bool on);

// The options dialog is open: the token-removal watcher mounts nothing on
// insertion meanwhile.
bool OptionsOpenFlag();
void SetOptionsOpenFlag(bool on);

// The image whose interrupted re-encryption the user chose to continue from
// the mount dialog; the control panel takes it up (command 149).
std::string RecryptResumePath();
void SetRecryptResumePath(const std::string& path);

// Set after every mount or dismount (manual reset; whoever shows the
// mounted disks waits on it and resets it).
std::shared_ptr<cv::sync::NamedEvent> MountStateChangedEvent();
void SignalMountStateChanged();

}  // namespace cv::hub
