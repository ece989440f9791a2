#include "cvfob/call_server.h"

#include "cvfob/device_handle.h"
#include "cvfob/server_exchange.h"
#include "cvfob/token_logger.h"

namespace cvfob {

namespace {

// A server that ended before it read the request (its process crashed on
// another client's request, or its handle closed) left the address free:
// the request reached no plug-in, so it goes again, to whoever serves now.
// Each round needs a server to end while the request waits; the bound only
// guards against a run of them.
constexpr int kDeliveryRounds = 4;

}  // namespace

CvtStatus CallServer(CvfobHandle handle, const void* request, size_t requestLength, void* reply, size_t replySize,
                     size_t* bytesRead) {
    size_t read = 0;
    if (bytesRead != nullptr) {
        *bytesRead = 0;
    }
    if (handle == nullptr) {
        return CVT_BAD_PARAMETER;
    }
    for (int round = 1;; ++round) {
        const CvtStatus status = PromoteHandle(*handle);
        if (status != CVT_OK) {
            CVFOB_LOG("Promotion failed: status %d\n", status);
            return status;
        }
        const Exchange exchange =
            CallServerPipe(handle->serverName, handle->plugin, request, requestLength, reply, replySize, &read);
        if (exchange == Exchange::kReplied) {
            break;
        }
        if (exchange != Exchange::kServerGone || round == kDeliveryRounds) {
            CVFOB_LOG("Server call failed: pipe call failed\n");
            return CVT_ERROR;
        }
        CVFOB_LOG("Server ended before it read the request: sending it again\n");
    }
    if (bytesRead != nullptr) {
        *bytesRead = read;
    }
    return CVT_OK;
}

}  // namespace cvfob
