// cvguard: the mount service. "cvguard -Install" registers it with the service
// manager (started on demand, after the driver's service), "cvguard -Uninstall"
// removes it; started by the manager, it answers the driver's inverted calls
// until stopped.
#include "cvguard/cvcrypt_service.h"
#include "cvguard/disk/disk_api_server.h"
#include "cvguard/service_logging.h"
#include "platform/memory/steady_heap.h"
#include "platform/memory/undumped_memory.h"

int main(int argc, char** argv) {
    // Key material passes through this process.
    if (!cv::mem::ForbidCoreDumps()) return 1;
    cv::mem::KeepTransferBuffersMapped();
    InitServiceLogging();
    CCVCryptService service([](const std::string& pluginsFolder) -> std::unique_ptr<ICallServer> {
        return std::make_unique<CInvertedCallDiskAPIServer>(pluginsFolder);
    });
    return int(service.StartDispatcher(argc, argv));
}
