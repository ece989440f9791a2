// cvsetup: registers the driver host "cvdrv" and the mount service
// "cvguard" of this installation folder with the service manager (or
// writes their registrations afresh) and starts them, as the management
// program does when root runs it; then records the default algorithms of
// new disks that an administrator has not set. "--stop" stops both (every
// disk is dismounted first), "--remove" stops them and removes their
// registrations. Root only. Exit 0 when the driver answers (or the services
// stopped or went), 1 on failure, 2 on a wrong command line.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cvguard/plugins_folder.h"
#include "platform/services/service_manager.h"
#include "tools/cvsetup/service_removal.h"
#include "volume/helpers/program_context.h"
#include "volume/algorithms/base_algorithms.h"
#include "client/install/driver_loading.h"

namespace {

constexpr const char* kUsage =
    "Usage: cvsetup            register and start the driver host and the mount service\n"
    "       cvsetup --stop     stop them (every disk is dismounted first)\n"
    "       cvsetup --remove   stop them and remove their registrations\n";

int Report(const std::vector<std::string>& failures, const char* done) {
    for (const std::string& failure : failures) std::fprintf(stderr, "cvsetup: %s\n", failure.c_str());
    if (!failures.empty()) return 1;
    std::printf("cvsetup: %s\n", done);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const char* action = argc > 1 ? argv[1] : "";
    if (argc > 2 || (argc == 2 && std::strcmp(action, "--stop") != 0 && std::strcmp(action, "--remove") != 0)) {
        const bool help = argc == 2 && (std::strcmp(action, "--help") == 0 || std::strcmp(action, "-h") == 0);
        std::fputs(kUsage, help ? stdout : stderr);
        return help ? 0 : 2;
    }
    if (::geteuid() != 0) {
        std::fprintf(stderr, "cvsetup: only root registers, starts, stops and removes the services\n");
        return 2;
    }
    if (std::strcmp(action, "--stop") == 0) {
        return Report(cv::setup::StopServices(), "the mount service and the driver host are stopped");
    }
    if (std::strcmp(action, "--remove") == 0) {
        return Report(cv::setup::RemoveServices(), "the mount service and the driver host are stopped and removed");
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
