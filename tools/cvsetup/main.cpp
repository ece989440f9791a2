// cvsetup: registers the driver host "cvdrv" and the mount service
// "cvguard" of this installation folder with the service manager (or
// writes their registrations afresh) and starts them, as the management
// program does when root runs it. Root only. Exit 0 when the driver answers.
#include <unistd.h>

#include <cstdio>

#include "volume/helpers/program_context.h"
#include "volume/install/driver_loading.h"

int main() {
    if (::geteuid() != 0) {
        std::fprintf(stderr, "cvsetup: only root registers and starts the services\n");
        return 2;
    }
    cv::volume::LoadDrivers();
    if (cv::volume::DriverHandle() == nullptr) {
        std::fprintf(stderr, "cvsetup: the driver host did not start (see the system log)\n");
        return 1;
    }
    std::printf("cvsetup: the driver host and the mount service run\n");
    return 0;
}
