/*
 * Supplies the desktop side of the red-button services: settings from the settings store plus one
 * registry value, the configured token device, the session and GUI, the automount list and the
 * mount checks. AutoMountFromToken mounts one automount entry with a key made from a token object.
 * It parses the entry's mount point, builds the key in secure memory, aims a mount request at the
 * target and mounts through the facade driver. Each failure is logged and returns false, and a
 * successful mount signals a mount-state change.
 */
#include "cvhub/redbutton/desktop_red_button.h"

#include "cvhub/common/program_flags.h"
#include "cvhub/mount/facade_mount_driver.h"
#include "volume/helpers/program_context.h"
#include "volume/keys/key_build.h"
#include "volume/keys/key_device.h"
#include "volume/keys/secure_memory.h"
#include "volume/settings/key_mode_setting.h"
#include "volume/settings/registry_layer.h"
#include "volume/settings/settings_store.h"

namespace cv::hub {
namespace {

CLogger& Log() { return volume::ProgramLogger(); }

constexpr uint32_t kKeyBufferSize = 512;

}  // namespace

RedButtonSettings ReadRedButtonSettings() {
    RedButtonSettings settings;
    settings.lockScreen = volume::GetLockScreen();
    settings.redBtn = volume::GetRedBtn();
    settings.redBtnTime = volume::GetRedBtnTime();
    settings.lockScreenIfMounted = volume::GetLockScreenIfMounted();
    settings.lockScreenRequireKey =
        volume::ReadRegistryDword(volume::Hive::LocalMachine, volume::kMainKey, "LockScreenRequireKey") != 0;
    settings.noSafeDetachKey = volume::GetNoSafeDetachKey();
    settings.automountEnabled = volume::GetAutomountEnabled();
    return settings;
}

bool AutoMountFromToken(const AutoMountEntry& entry, const std::string& token, const std::string& object) {
    CV_LOG(Log(), "Trying to automatically mount <%s> using token <%s> and object <%s>\n", entry.File.c_str(),
           token.c_str(), object.c_str());
    const std::optional<MountTarget> target = ParseMountPointText(entry.MountPointName);
    // An entry whose mount point text does not parse is skipped before any key is made.
    if (!target) {
        CV_LOG(Log(), "Automount: <%s> is no mount point\n", entry.MountPointName.c_str());
        return false;
    }
    volume::CSecureMemory key(kKeyBufferSize);
    // The length starts as the buffer's capacity and is passed to MakePassword; the request then
    // uses the length found there after the call.
    uint32_t length = kKeyBufferSize;
    // A null buffer is handled like a failed MakePassword, so no request is built without a key.
    if (key.data() == nullptr || !volume::MakePassword(volume::kKeyModeTokenObject, static_cast<uint8_t*>(key.data()),
                                                       &length, nullptr, object.c_str(), nullptr, false, nullptr)) {
        CV_LOG(Log(), "MakePassword() failed\n");
        return false;
    }
    // The two flag bits set read-only and autolaunch independently, and the key span covers only
    // the length MakePassword left.
    volume::MountRequest request{.imagePath = entry.File,
                                 .readOnly = (entry.Flags & kAutoMountReadOnly) != 0,
                                 .autolaunch = (entry.Flags & kAutoMountStartupPrograms) != 0,
                                 .keyMode = volume::kKeyModeTokenObject,
                                 .tokenObject = object,
                                 .key = {key.data(), length}};
    AimAt(request, *target);
    const int status = FacadeMountDriver().Mount(request);
    // Any status other than kDriveOk is a failure and is logged by its number.
    if (status != volume::kDriveOk) {
        CV_LOG(Log(), "Mount() failed: %d\n", status);
        return false;
    }
    CV_LOG(Log(), "Mount() succeeded\n");
    // Listeners are signalled only after a successful mount.
    SignalMountStateChanged();
    return true;
}

RedButtonServices DesktopRedButtonServices(std::shared_ptr<VirtualDriveOperations> drives) {
    RedButtonServices services;
    services.deviceConfigured = [] { return volume::QueryKeyDevice(nullptr, nullptr); };
    services.openDevice = OpenConfiguredTokenDevice;
    services.settings = ReadRedButtonSettings;
    services.drives = std::move(drives);
    services.session = MakeDesktopSession();
    services.gui = MakeDialogGui();
    services.autoMountList = [] {
        AutoMountList list;
        // The list is loaded again on every call, so entries saved after the services were built
        // are seen.
        list.Load();
        return list.Entries();
    };
    // A new FacadeMountDriver is made for each query.
    services.isImageMounted = [](const std::string& path) { return FacadeMountDriver().IsImageMounted(path); };
    services.autoMountFromToken = AutoMountFromToken;
    return services;
}

}  // namespace cv::hub
