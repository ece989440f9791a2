// cvsetup: without arguments registers the driver host "cvdrv" and the mount
// service "cvguard" of this installation folder with the service manager (or
// writes their registrations afresh) and starts them, as the management
// program does when root runs it; then records the default algorithms of
// new disks that an administrator has not set. Exit 0 when the driver
// answers and the defaults are recorded.
//
// For the package's maintainer scripts it also calls the installer
// extension (libcvsetup.so of its own folder) and exits with the answer:
//   need-restart  1 when an old driver host still runs, else 0
//   func          1 = go on with the installation, 0 = stop
//   sysini        prints the main program's attribute word (hexadecimal);
//                 exit 0 when the program is there, 1 when not
//   stop          closes the management programs and stops the services:
//                 1, or 0 while a disk is mounted (nothing stopped)
//   folder        records this folder as the installation folder: exit 0
//   unregister    removes the registrations of the mount service and the
//                 driver host (stopped before): exit 0
//
// For a person (docs/running.md):
//   --stop        closes the management programs and stops both services;
//                 refused, exit 1, while a disk is mounted
//   --remove      as --stop, then removes both registrations
//   --help        this usage
// Root only.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "client/install/driver_loading.h"
#include "client/install/service_install.h"
#include "cvguard/plugins_folder.h"
#include "cvguard/service_names.h"
#include "cvsetup/install_folder.h"
#include "platform/base/state_root.h"
#include "platform/base/win32_errors.h"
#include "platform/library/shared_library.h"
#include "platform/registry/registry.h"
#include "platform/services/service_manager.h"
#include "volume/algorithms/base_algorithms.h"
#include "volume/helpers/paths.h"
#include "volume/helpers/program_context.h"

namespace {

constexpr const char* kUsage =
    "Usage: cvsetup            register and start the driver host and the mount service\n"
    "       cvsetup --stop     stop them (refused while a disk is mounted)\n"
    "       cvsetup --remove   stop them and remove their registrations\n"
    "       cvsetup need-restart|func|sysini|stop|folder|unregister   (the package's scripts)\n";

int Usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

// Registers the mount service afresh with this folder's program (it may be
// registered with a previous installation's). Its plug-in folder, when it is
// the one the rule gave that program, goes with it, so that
// EnsurePluginsFolder records this installation's; an administrator's stays.
void RegisterMountServiceHere() {
    const std::string program = cv::volume::MakeModulePath("cvguard");
    cv::svc::ServiceConfig before;
    std::string folder;
    const bool ruleFolderOfAnother = cv::svc::ReadConfig("cvguard", before) == cv::win32::kSuccess &&
                                     !before.command.empty() && before.command.front() != program &&
                                     GetPluginsFolder(folder) &&
                                     folder == InstalledPluginsFolder(before.command.front());
    if (!cv::volume::RegisterServiceAfresh("cvguard", program)) {
        std::fprintf(stderr, "cvsetup: cannot register the mount service\n");
        return;
    }
    cv::reg::Key parameters;
    if (ruleFolderOfAnother &&
        cv::reg::Key::Open(cv::reg::Hive::LocalMachine, kParametersKeyPath, parameters) == cv::win32::kSuccess) {
        parameters.DeleteValue("PluginsFolder");
    }
}

int RegisterAndStart() {
    RegisterMountServiceHere();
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

int RecordFolder() {
    const std::filesystem::path folder = cv::ProgramFolder();
    if (const uint32_t error = cv::setup::WriteInstallFolder(folder)) {
        std::fprintf(stderr, "cvsetup: cannot record the installation folder %s (error %u)\n", folder.c_str(), error);
        return 1;
    }
    return 0;
}

int Unregister() {
    int result = 0;
    for (const char* service : {"cvguard", "cvdrv"}) {
        const uint32_t error = cv::svc::Remove(service);
        if (error != cv::win32::kSuccess && error != cv::win32::kServiceDoesNotExist) {
            std::fprintf(stderr, "cvsetup: cannot unregister %s (error %u)\n", service, error);
            result = 1;
        }
    }
    return result;
}

// Calls an export of the library beside this program.
int CallExtension(const char* command) {
    cv::lib::SharedLibrary extension;
    if (!extension.Load((cv::ProgramFolder() / "libcvsetup.so").string())) {
        std::fprintf(stderr, "cvsetup: %s\n", extension.error().c_str());
        return 2;
    }
    const std::string name = command;
    if (name == "sysini") {
        const auto sysIni = extension.Function<uint32_t (*)()>("CvsetupSysIni");
        if (sysIni == nullptr) return 2;
        const uint32_t attributes = sysIni();
        std::printf("0x%08X\n", attributes);
        return attributes == cv::setup::kInvalidAttributes ? 1 : 0;
    }
    const char* symbol = name == "need-restart" ? "CvsetupNeedRestart"
                         : name == "func"       ? "CvsetupFunc"
                         : name == "stop"       ? "CvsetupStopRunning"
                                                : nullptr;
    if (symbol == nullptr) return Usage();
    const auto call = extension.Function<int (*)()>(symbol);
    if (call == nullptr) {
        std::fprintf(stderr, "cvsetup: libcvsetup.so has no %s\n", symbol);
        return 2;
    }
    return call();
}

// A person's stop: the extension's (1 = stopped), as an exit code.
int StopForAPerson() {
    if (CallExtension("stop") != 1) return 1;
    std::printf("cvsetup: the mount service and the driver host are stopped\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2) return Usage();
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (::geteuid() != 0) {
        std::fprintf(stderr, "cvsetup: only root sets up the installation\n");
        return 2;
    }
    if (argc == 1) return RegisterAndStart();
    if (std::strcmp(argv[1], "folder") == 0) return RecordFolder();
    if (std::strcmp(argv[1], "unregister") == 0) return Unregister();
    if (std::strcmp(argv[1], "--stop") == 0) return StopForAPerson();
    if (std::strcmp(argv[1], "--remove") == 0) return StopForAPerson() != 0 ? 1 : Unregister();
    return CallExtension(argv[1]);
}
