// cvdrv: the driver host. Loads the driver and serves its devices to user
// mode until SIGTERM or a stop request, then unloads it.
#include "cvdrv/driver.h"
#include "cvdrv/host/host_server.h"
#include "platform/memory/steady_heap.h"

int main() {
    cv::mem::KeepTransferBuffersMapped();
    cv::mem::ShareOneHeap();
    return cvdrv::host::RunDriverHost(cvdrv::DriverEntry);
}
