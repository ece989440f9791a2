/*
 * Builds the options object around its services: each query and action calls its service when one
 * is set and the program's own implementation otherwise. The three hot-key bindings are built with
 * their setting names and box ids, and all of them report a failed write with the same text key.
 */
#include "cvhub/options/general_options.h"

#include "cvhub/dialogs/key_manager_call.h"
#include "cvhub/hotkeys/hot_key_option.h"
#include "platform/registry/registry.h"
#include "volume/keys/key_device.h"

namespace cv::hub {
namespace {

// A failed write of a binding's box or hot key is told, never silent.
constexpr const char* kCantWriteKey = "STR_CANT_WRITE_REGISTRY";

// Takes the template by value, so the error key is set on a copy and the shared binding templates
// stay as they are.
HotKeyOptionTemplate Told(HotKeyOptionTemplate options) {
    options.saveErrorKey = kCantWriteKey;
    return options;
}

}  // namespace

GeneralOptions::GeneralOptions(OptionsServices services)
    : services(std::move(services)),
      mainWindowHotKey(Told(kMainWindowHotKey), "TrayIcon", 1112, true, kCantWriteKey, true),
      automountHotKey(Told(kAutomountHotKey), "Automount", 1121, true, kCantWriteKey, true),
      dismountAllHotKey(Told(kDismountAllHotKey), "ForceDismount", 1420, false, kCantWriteKey, false) {}

// With no showBox service, boxes go to the program's own presenter.
int GeneralOptions::ShowBox(const volume::BoxRequest& request) const {
    return services.showBox ? services.showBox(request) : volume::ShowBox(request);
}

bool GeneralOptions::CanWriteMachineHive() const {
    return services.canWriteMachineHive ? services.canWriteMachineHive() : reg::MayWriteHive(reg::Hive::LocalMachine);
}

// Each call asks again; nothing is cached here.
bool GeneralOptions::TokenDeviceConfigured() const {
    return services.tokenDeviceConfigured ? services.tokenDeviceConfigured() : volume::QueryKeyDevice(nullptr, nullptr);
}

bool GeneralOptions::RunTokenSettings(QWidget* owner) const {
    return services.tokenSettings ? services.tokenSettings(owner) : hub::RunTokenSettings(owner);
}

}  // namespace cv::hub
