// cvsetup: registers the driver host "cvdrv" and the mount service
// "cvguard" of this installation folder with the service manager (or
// writes their registrations afresh) and starts them, as the management
// program does when root runs it; then records the default algorithms of
// new disks that an administrator has not set. Root only. Exit 0 when the
// driver answers.
#include <unistd.h>

#include <cstdio>

#include "cvguard/plugins_folder.h"
#include "platform/services/service_manager.h"
#include "volume/helpers/program_context.h"
#include "volume/algorithms/base_algorithms.h"
#include "client/install/driver_loading.h"

int main() {
    if (::geteuid() != 0) {
        std::fprintf(stderr, "cvsetup: only root registers and starts the services\n");
        return 2;
    }
    // A mount service registered before its registration named the plug-in
    // folder runs without ciphers: once given the folder, it is started
    // afresh to load them (it has no disks: without ciphers none mount).
    bool written = false;
    if (EnsurePluginsFolder(&written) == 0 && written) {
        cv::svc::ServiceStatus status;
        cv::svc::Stop("cvguard", status);
    }
    cv::volume::LoadDrivers();
    if (cv::volume::DriverHandle() == nullptr) {
        std::fprintf(stderr, "cvsetup: the driver host did not start (see the system log)\n");
        return 1;
    }
    std::printf("cvsetup: the driver host and the mount service run\n");
    // From the plug-ins LoadDrivers loaded into this process's cipher host.
    if (const uint32_t error = cv::volume::WriteMissingBaseDefaults()) {
        std::fprintf(stderr, "cvsetup: the default algorithms could not be recorded: error %u\n", error);
        return 1;
    }
    return 0;
}
