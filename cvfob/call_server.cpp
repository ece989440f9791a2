#include "cvfob/call_server.h"

#include "cvfob/device_handle.h"
#include "cvfob/server_exchange.h"
#include "cvfob/token_logger.h"

namespace cvfob {

CvtStatus CallServer(CvfobHandle handle, const void* request, size_t requestLength, void* reply, size_t replySize,
                     size_t* bytesRead) {
    size_t read = 0;
    if (bytesRead != nullptr) {
        *bytesRead = 0;
    }
    if (handle == nullptr) {
        return CVT_BAD_PARAMETER;
    }
    const CvtStatus status = PromoteHandle(*handle);
    if (status != CVT_OK) {
        CVFOB_LOG("Promotion failed: status %d\n", status);
        return status;
    }
    if (!CallServerPipe(handle->serverName, handle->plugin, request, requestLength, reply, replySize, &read)) {
        CVFOB_LOG("Server call failed: pipe call failed\n");
        return CVT_ERROR;
    }
    if (bytesRead != nullptr) {
        *bytesRead = read;
    }
    return CVT_OK;
}

}  // namespace cvfob
