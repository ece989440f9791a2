/*
 * Mounts from stored MountParams without the dialog. The parameters are logged, then refused
 * unless CanQuickMount allows them. The key is built from the token object and key file with no
 * typed password, and a single mount request is sent. Success creates the image link and signals
 * the state change; every failure returns false with no message.
 */
#include "cvhub/mount/quick_mount.h"

#include "cvhub/common/program_flags.h"
#include "volume/helpers/program_context.h"
#include "volume/keys/key_build.h"
#include "volume/keys/secure_memory.h"
#include "client/shell/shell_traces.h"

namespace cv::hub {
namespace {

char Sign(bool on) { return on ? '+' : '-'; }
// An empty string becomes null so MakePassword treats that source as absent.
const char* OrNull(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

}  // namespace

bool QuickMount(MountDriver& driver, const MountParams& params) {
    CLogger& log = volume::ProgramLogger();
    // The line adds the colon: a letter is named without its own, a folder as it is.
    const std::string point = params.mountPoint.Text();
    // For slot 3, Text gives "F:" and the log prints "F" plus the format's colon. A folder
    // "/mnt/x" prints "/mnt/x:".
    const std::string drive = params.mountPoint.IsLetter() ? point.substr(0, 1) : point;
    CV_LOG(log, "Mount: drive: %s:, Image<%s>, Password%c, File%c, ElKey%c, KeyFile<%s>, Object<%s>\n", drive.c_str(),
           params.imagePath.c_str(), Sign(params.usePassword), Sign(params.useKeyFile), Sign(params.useToken),
           params.keyFilePath.c_str(), params.objectName.c_str());
    // The parameters are logged before this check, so a refused quick mount still leaves its line.
    if (!CanQuickMount(params)) return false;
    volume::CSecureMemory key(volume::kKeyMaterialSize);
    uint32_t length = 0;
    // A failed allocation or key build returns false, just like a refusal.
    if (key.data() == nullptr ||
        !volume::MakePassword(params.KeyMode(), key.bytes(), &length, nullptr, OrNull(params.objectName),
                              OrNull(params.keyFilePath), false, nullptr)) {
        return false;
    }
    volume::MountRequest request{.imagePath = params.imagePath,
                                 .readOnly = params.readOnly,
                                 .autolaunch = params.launchStartup,
                                 .keyMode = params.KeyMode(),
                                 .tokenObject = params.useToken ? params.objectName : std::string(),
                                 .keyFile = params.useKeyFile ? params.keyFilePath : std::string(),
                                 .key = {key.bytes(), length}};
    AimAt(request, params.mountPoint);
    // There is no read-only retry and no decoy step here; any status but kDriveOk returns false.
    if (driver.Mount(request) != volume::kDriveOk) return false;
    volume::CreateImageLink(params.imagePath);
    SignalMountStateChanged();
    return true;
}

}  // namespace cv::hub
