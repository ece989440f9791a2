#pragma once
// Program-wide flags of the management program, set once during start-up
// and read everywhere (plain flags; never reset).
#include <atomic>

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

}  // namespace cv::hub
