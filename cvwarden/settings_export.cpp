// Cvwarden_Settings, and the start of the key manager library in a process.
#include "cvfob/cvfob_api.h"
#include "cvwarden/cvwarden_api.h"
#include "cvwarden/layer_settings_port.h"
#include "cvwarden/token_settings_dialog.h"
#include "cvwarden/warden_logger.h"
#include "cvwarden/warden_texts.h"
#include "platform/library/shared_library.h"
#include "widgets/widget_boxes.h"
#include "volume/settings/key_path_settings.h"

namespace cvwarden {
namespace {

// Runs when the library is loaded into a process, before any export is called. It sets up logging
// from the machine settings, texts from the Language folder beside the module, and boxes shown as
// widgets.
__attribute__((constructor)) void StartLibrary() {
    WardenLogger().InitFromRegistry(cv::reg::Hive::LocalMachine, kLoggingKey, "KeyMgr");
    SetLanguageFolder(cv::lib::ModuleFolder(reinterpret_cast<const void*>(&StartLibrary)) / "Language");
    // The library keeps its own helpers: its boxes are widgets of the program's QApplication.
    static cv::volume::WidgetBoxPresenter boxes;
    cv::volume::SetBoxPresenter(&boxes);
}

}  // namespace
}  // namespace cvwarden

CVWARDEN_API int Cvwarden_Settings(void* parent) {
    using namespace cvwarden;
    WARDEN_LOG("Cvwarden_Settings\n");
    CvtDeviceInfo* devices = nullptr;
    int count = 0;
    // Without the device list no dialog opens, and 0 is returned.
    if (const CvtStatus status = CvfobGetDevices(&devices, &count); status != CVT_OK) {
        WARDEN_LOG("CvfobGetDevices failed: %d\n", status);
        return 0;
    }
    std::string keyPath;
    // Only the configured plug-in file is read here; its settings block is not asked for.
    cv::volume::GetKeyPathSettings(&keyPath, nullptr);
    LayerSettingsPort port;
    TokenSettingsDialog dialog(
        std::span<const CvtDeviceInfo>(devices, devices != nullptr && count > 0 ? size_t(count) : 0), keyPath, port);
    if (!dialog.Create(static_cast<QWidget*>(parent))) {
        WARDEN_LOG("Cvwarden_Settings - cancelled\n");
        return 0;
    }
    // The port gets the dialog's window only once that window exists, so plug-in settings dialogs
    // open over it.
    port.SetParent(dialog.window());
    if (dialog.Exec()) {
        WARDEN_LOG("Cvwarden_Settings - succeeded\n");
        return 1;
    }
    WARDEN_LOG("Cvwarden_Settings - cancelled\n");
    // Cancel still returns 1 when the choice stored settings while the dialog was open.
    return dialog.choice().StoredAnything() ? 1 : 0;
}
