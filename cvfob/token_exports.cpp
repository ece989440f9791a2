// The token list, the library information and the selected token of a handle.
#include <algorithm>
#include <cstring>

#include "cvfob/call_server.h"
#include "cvfob/cvfob_api.h"
#include "cvfob/export_frame.h"
#include "cvfob/pin_cache.h"
#include "cvfob/reply_parsers.h"

using namespace cvfob;

namespace {

// One request of the command alone, its reply in locked memory.
struct ServerReply {
    // Sized for the largest message and kept in locked memory. CallServer sets length to the bytes
    // actually received, and bytes() views only those.
    cv::mem::LockedBuffer buffer{kMaxMessage};
    size_t length = 0;
    std::span<const uint8_t> bytes() const { return {buffer.data(), length}; }
};

// Sends a request made of the command alone. A buffer that could not be locked fails as
// CVT_NO_MEMORY before anything is sent.
CvtStatus AskServer(CvfobHandleData& handle, uint32_t command, ServerReply& reply) {
    if (!reply.buffer.valid()) {
        CVFOB_LOG("Memory lock failed\n");
        return CVT_NO_MEMORY;
    }
    const CommandRequest request{command};
    return CallServer(&handle, &request, sizeof request, reply.buffer.data(), reply.buffer.size(), &reply.length);
}

}  // namespace

CVFOB_API CvtStatus CvfobGetTokens(CvfobHandle handle, void* parent, void* buffer, int bufferSize, int* count,
                                   int* total, uint32_t flags) {
    const CvtStatus status = RunOnHandle("CvfobGetTokens", handle, [&](CvfobHandleData& device) {
        CVFOB_LOG("Getting tokens...\n");
        ServerReply reply;
        if (const CvtStatus called = AskServer(device, CVT_CMD_GETTOKENS, reply); called != CVT_OK) {
            CVFOB_LOG("Server call failed with status %d\n", called);
            return called;
        }
        // A reply whose length disagrees with its head is refused, and is reported as CVT_ERROR.
        const std::optional<ListReply> list = ParseListReply(reply.bytes());
        if (!list) {
            CVFOB_LOG("Not enough data was read from server, only %zu bytes\n", reply.length);
            return CVT_ERROR;
        }
        // A failure status from the server is returned as is, and no output is touched.
        if (list->status != CVT_OK) {
            return list->status;
        }
        // A null buffer asks only for the total. count is written only when names are copied.
        // CopyNames copies only what bufferSize holds; a shortfall is logged but the call still
        // succeeds.
        if (buffer != nullptr) {
            const size_t copied = CopyNames(*list, buffer, bufferSize);
            for (size_t i = 0; i < copied; ++i) {
                CVFOB_LOG("Token #%02zu: %s\n", i, static_cast<const CvtName*>(buffer)[i].name);
            }
            if (copied < list->names.size()) {
                CVFOB_LOG("Output buffer ended\n");
            }
            if (count != nullptr) {
                *count = static_cast<int>(copied);
            }
        }
        if (total != nullptr) {
            *total = list->total;
        }
        CVFOB_LOG("Succeeded; %d tokens total\n", list->total);
        return CVT_OK;
    });
    // Every outcome, success included, reaches ReportStatus with the caller's parent and flags; a
    // cancellation is logged apart from other failures.
    if (status == CVT_CANCELLED) {
        CVFOB_LOG("Cancelled by user\n");
    } else if (status != CVT_OK) {
        CVFOB_LOG("Failed with code %d\n", status);
    }
    ReportStatus(parent, status, flags, "CvfobGetTokens");
    return status;
}

CVFOB_API CvtStatus CvfobGetLibraryInfo(CvfobHandle handle, CvtLibraryInfo* info) {
    return RunOnHandle("CvfobGetLibraryInfo", handle, [&](CvfobHandleData& device) {
        CVFOB_LOG("Getting library info: handle=0x%08X\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(handle)));
        if (info == nullptr) {
            return CVT_BAD_PARAMETER;
        }
        ServerReply reply;
        if (const CvtStatus called = AskServer(device, CVT_CMD_GETLIBINFO, reply); called != CVT_OK) {
            return called;
        }
        const std::optional<LibraryInfoReply> parsed = ParseFixedReply<LibraryInfoReply>(reply.bytes());
        if (!parsed) {
            CVFOB_LOG("Not enough data was read from server, only %zu of %zu bytes\n", reply.length,
                      sizeof(LibraryInfoReply));
            return CVT_ERROR;
        }
        // info is written only on success; on a server failure it keeps what the caller put there.
        if (parsed->status == CVT_OK) {
            *info = parsed->info;
        }
        return parsed->status;
    });
}

CVFOB_API CvtStatus CvfobSelectToken(CvfobHandle handle, const char* token) {
    return RunOnHandle("CvfobSelectToken", handle, [&](CvfobHandleData& device) {
        // Only the handle's stored token changes. No server call is made, so a name that matches
        // no token is not noticed here.
        CopyCut(device.currentToken, token);
        return CVT_OK;
    });
}
