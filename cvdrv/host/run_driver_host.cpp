#include <unistd.h>

#include <cstdio>

#include "cvdrv/host/host_server.h"
#include "cvdrv/host/instance_lock.h"
#include "platform/diskexport/disk_export.h"
#include "platform/mountmgr/stale_cleanup.h"
#include "platform/kernel/work_queue.h"
#include "platform/memory/undumped_memory.h"
#include "volume/partition/state_folder.h"

namespace cvdrv::host {

using namespace cv::kernel;

namespace {
// How long a stop waits for users' connections to end (a format in progress
// ends only with its tool) before the sweep goes ahead anyway.
constexpr std::chrono::seconds kUsersCloseTime{5};
}  // namespace

int RunDriverHost(const std::function<NTSTATUS(DriverObject&, std::u16string_view)>& entry) {
    if (::geteuid() != 0) {
        std::fprintf(stderr, "cvdrv: the driver host must run as root\n");
        return 1;
    }
    // Mount requests carry key material through this process.
    if (!cv::mem::ForbidCoreDumps()) {
        std::fprintf(stderr, "cvdrv: cannot keep the process out of core dumps\n");
        return 1;
    }
    DriverObject driver(u"cvdrv");
    HostServer server(driver);  // first: it blocks the stop signals for every later thread
    // A host killed while a thread of it waited on its own disks holds its
    // FUSE connection and this lock until that connection is aborted.
    InstanceLock lock([] { cv::AbortStaleConnections(cv::DiskExport::DefaultFolder()); });
    if (!lock.held()) {
        std::fprintf(stderr, "cvdrv: another driver host is running for this state root\n");
        return 1;
    }
    // The partitions' progress files and journals: the management program
    // writes them as a member of the block devices' group, the service as root.
    if (std::string why; cv::volume::MakePartitionStateFolder(why) != 0) {
        std::fprintf(stderr, "cvdrv: the partitions' state folder %s is refused: %s\n",
                     cv::volume::PartitionStateFolderPath().c_str(), why.c_str());
    }
    const NTSTATUS status = entry(driver, driver.RegistryPath());
    if (!NT_SUCCESS(status)) {
        std::fprintf(stderr, "cvdrv: the driver failed to load (status 0x%08X)\n", static_cast<unsigned>(status));
        return 1;
    }
    std::string error;
    int exitCode = 0;
    if (server.Listen(error)) {
        server.Run();
        // Users' connections go first: none of their calls is left queued
        // ahead of the sweep, and none of them holds up the stop.
        server.DisconnectUsers(kUsersCloseTime);
        // The shutdown sweep then, while root's clients (the mount service
        // among them) are still connected: what the disks hold reaches their
        // images before the connections go.
        driver.SendShutdownNotifications();
    } else {
        std::fprintf(stderr, "cvdrv: %s\n", error.c_str());
        exitCode = 1;
    }
    server.DisconnectAll();
    if (driver.unload) {
        driver.unload(driver);
    }
    FlushWorkQueue();
    return exitCode;
}

}  // namespace cvdrv::host
