#include "cvhub/common/program_flags.h"

namespace cv::hub {
namespace {

std::atomic<bool> useNewInterface{false};
std::atomic<bool> setupStart{false};
std::atomic<bool> partitionRecovery{false};

}  // namespace

bool UseNewInterface() { return useNewInterface; }
void SetUseNewInterface(bool on) { useNewInterface = on; }
bool SetupStartFlag() { return setupStart; }
void SetSetupStartFlag(bool on) { setupStart = on; }
bool PartitionRecoveryFlag() { return partitionRecovery; }
void SetPartitionRecoveryFlag(bool on) { partitionRecovery = on; }

}  // namespace cv::hub
