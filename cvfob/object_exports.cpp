// The token's memory figures, its object list and the flag words of its
// objects.
#include "cvfob/cvfob_api.h"
#include "cvfob/export_frame.h"
#include "cvfob/init_token.h"
#include "cvfob/pin_cache.h"
#include "cvfob/worker_pattern.h"

using namespace cvfob;

namespace {

// Runs an operation on a handle with the worker pattern's flags (without the
// error box, which the export shows itself afterwards) and logs its end as
// these operations do.
template <typename Work>
CvtStatus RunLogged(const char* exportName, CvfobHandle handle, void* parent, uint32_t flags, Work work) {
    // The work gets the flags without SHOW_ERROR, so the only box is the one ReportStatus shows
    // after RunOnHandle returns.
    const CvtStatus status = RunOnHandle(
        exportName, handle, [&](CvfobHandleData& device) { return work(device, flags & ~CVFOB_OP_SHOW_ERROR); });
    if (status != CVT_OK) {
        CVFOB_LOG("Failed with code %d\n", status);
    } else {
        CVFOB_LOG("Succeded with code %d\n", status);
    }
    // ReportStatus receives the caller's original flags, SHOW_ERROR included.
    ReportStatus(parent, status, flags, exportName);
    return status;
}

}  // namespace

CVFOB_API CvtStatus CvfobGetObjectFlags(CvfobHandle handle, void* parent, const char* object, uint32_t* objectFlags,
                                        uint32_t flags) {
    CVFOB_LOG("Getting object flags (objectName = %s) :\n", object != nullptr ? object : "");
    return RunLogged("CvfobGetObjectFlags", handle, parent, flags, [&](CvfobHandleData& device, uint32_t bodyFlags) {
        // A null name or null output pointer is refused before any request is built.
        if (object == nullptr || objectFlags == nullptr) {
            return CVT_BAD_PARAMETER;
        }
        // The request carries the command, the handle's current token name and the object name,
        // copied with CopyCut into fixed fields.
        ObjectFlagsRequest request{CVT_CMD_GETOBJECTFLAGS, {}, {}};
        CopyCut(request.token, device.currentToken);
        CopyCut(request.object, object);
        // take is called by the reply parser and writes the flag word straight into the caller's
        // variable.
        const auto take = [&](const FlagsReply& reply) { *objectFlags = reply.flags; };
        return RunWorkerPattern(device, parent, bodyFlags, RequestBytes(request), FixedReplyParser<FlagsReply>(take));
    });
}

CVFOB_API CvtStatus CvfobSetObjectFlags(CvfobHandle handle, void* parent, const char* object, uint32_t objectFlags,
                                        uint32_t flags) {
    CVFOB_LOG("Setting object flags (objectName = %s, flags=0x%08X)\n", object != nullptr ? object : "", objectFlags);
    return RunLogged("CvfobSetObjectFlags", handle, parent, flags, [&](CvfobHandleData& device, uint32_t bodyFlags) {
        if (object == nullptr) {
            return CVT_BAD_PARAMETER;
        }
        // The new flag word travels by value in the request, and the reply is only a status.
        SetObjectFlagsRequest request{CVT_CMD_SETOBJECTFLAGS, {}, {}, objectFlags};
        CopyCut(request.token, device.currentToken);
        CopyCut(request.object, object);
        return RunWorkerPattern(device, parent, bodyFlags, RequestBytes(request), FixedReplyParser<StatusReply>());
    });
}

CVFOB_API CvtStatus CvfobGetTokenInfo(CvfobHandle handle, CvtTokenInfo* info, void* parent, uint32_t flags) {
    CVFOB_LOG("Getting token info\n");
    return RunLogged("CvfobGetTokenInfo", handle, parent, flags, [&](CvfobHandleData& device, uint32_t bodyFlags) {
        if (info == nullptr) {
            return CVT_BAD_PARAMETER;
        }
        TokenRequest request{CVT_CMD_GETTOKENINFO, {}};
        CopyCut(request.token, device.currentToken);
        // The whole token info record from the reply is copied into the caller's structure.
        const auto take = [&](const TokenInfoReply& reply) { *info = reply.info; };
        return RunWorkerPattern(device, parent, bodyFlags, RequestBytes(request),
                                FixedReplyParser<TokenInfoReply>(take));
    });
}

CVFOB_API CvtStatus CvfobGetObjects(CvfobHandle handle, void* parent, void* buffer, int bufferSize, int* count,
                                    int* total, uint32_t flags) {
    CVFOB_LOG("Getting objects: OperationFlags=0x%08X\n", flags);
    // The flags are stripped here by hand because this export handles the not-initialised retry
    // and its logging itself instead of using RunLogged.
    const uint32_t bodyFlags = flags & ~CVFOB_OP_SHOW_ERROR;
    const CvtStatus status = RunOnHandle("CvfobGetObjects", handle, [&](CvfobHandleData& device) {
        TokenRequest request{CVT_CMD_GETOBJECTS, {}};
        CopyCut(request.token, device.currentToken);
        // nullopt marks a malformed reply. Otherwise the server's status is returned, and names
        // are copied only on OK. count gets the number CopyNames placed and total the number the
        // reply states.
        const auto take = [&](std::span<const uint8_t> bytes) -> std::optional<CvtStatus> {
            const std::optional<ListReply> list = ParseListReply(bytes);
            if (!list) {
                CVFOB_LOG("Read not enough data\n");
                return std::nullopt;
            }
            if (list->status != CVT_OK) {
                return list->status;
            }
            const size_t copied = CopyNames(*list, buffer, bufferSize);
            for (size_t i = 0; i < copied; ++i) {
                // The log reads the caller's buffer as an array of CvtName.
                CVFOB_LOG("Object: %s\n", static_cast<const CvtName*>(buffer)[i].name);
            }
            if (count != nullptr) *count = static_cast<int>(copied);
            if (total != nullptr) *total = list->total;
            return CVT_OK;
        };
        // While the server answers not-initialised, the token is initialised on demand and the
        // listing is retried. The loop ends on any other status or when initialisation fails or is
        // declined.
        for (;;) {
            const CvtStatus result = RunWorkerPattern(device, parent, bodyFlags, RequestBytes(request), take);
            if (result != CVT_NOT_INITIALIZED) {
                return result;
            }
            CVFOB_LOG("Token is not initialized, try initialize it.\n");
            // Initialisation gets bodyFlags, so it shows no error box either.
            if (const CvtStatus init = InitializeOnDemand(handle, parent, bodyFlags); init != CVT_OK) {
                CVFOB_LOG("CvfobInitToken failed, %d\n", init);
                return init;
            }
            CVFOB_LOG("Token has been initialized, retry operation\n");
        }
    });
    // Cancellation is logged as success, but ReportStatus still receives the status unchanged.
    if (status == CVT_OK || status == CVT_CANCELLED) {
        CVFOB_LOG("Get objects succeeded with status %d\n", status);
    } else {
        CVFOB_LOG("Get objects failed with status %d\n", status);
    }
    ReportStatus(parent, status, flags, "CvfobGetObjects");
    return status;
}
