/*
 * Turns one request the server has already checked into a plug-in call whose outputs are written
 * straight into the reply buffer, at the offsets of the reply records. After the call, the status
 * is stored at the reply's start. Counts and sizes the plug-in wrote are clamped, and the reply's
 * length is worked out from them and the status. The length thus stays within what the reply types
 * allow. Unknown commands get length 0.
 */
#include "cvfob/request_dispatch.h"

#include <algorithm>
#include <cstring>

#include "cvfob/plugin_files.h"
#include "cvfob/reply_parsers.h"
#include "cvfob/wire_records.h"

namespace cvfob {

namespace {

// Requests are checked for their exact length before they get here, and the
// buffers are page-aligned, so the packed records can be read in place.
template <typename Request>
const Request& As(const uint8_t* request) {
    return *reinterpret_cast<const Request*>(request);
}

// The plug-in writes through these pointers; the offsets come from offsetof on the reply records.
int32_t* Field(uint8_t* reply, size_t offset) { return reinterpret_cast<int32_t*>(reply + offset); }

// Puts the status at offset 0, where each reply built below keeps it. The returned length is
// StatusReply's, which only the plain-status commands send.
size_t StatusOnly(uint8_t* reply, CvtStatus status) {
    std::memcpy(reply, &status, sizeof status);
    return sizeof(StatusReply);
}

// A list the plug-in wrote at reply + 12: the count it reports is cut to the
// slots one reply can hold.
size_t FinishList(uint8_t* reply, CvtStatus status) {
    // A failed list is sent as its head alone, whatever the plug-in wrote after it.
    StatusOnly(reply, status);
    if (status != CVT_OK) {
        return sizeof(ListReplyHead);
    }
    int32_t* count = Field(reply, offsetof(ListReplyHead, count));
    *count = std::clamp<int32_t>(*count, 0, static_cast<int32_t>(kMaxListNames));
    return sizeof(ListReplyHead) + sizeof(CvtName) * static_cast<size_t>(*count);
}

size_t FinishRead(uint8_t* reply, CvtStatus status) {
    StatusOnly(reply, status);
    // A negative size the plug-in leaves is sent as 0, as ParseReadReply reads it.
    int32_t* size = Field(reply, offsetof(ReadReplyHead, size));
    *size = std::max<int32_t>(*size, 0);
    // Only a successful read carries data, at most 16368 bytes even when the reported size is
    // larger. The size field keeps the reported value, so the client learns the full size.
    return sizeof(ReadReplyHead) + (status == CVT_OK ? ReadDataLength(*size) : 0);
}

// Wire flags are bytes; any non-zero value reaches the plug-in as 1.
int Flag(uint8_t value) { return value != 0 ? 1 : 0; }

}  // namespace

size_t ServeRequest(const cv::lib::SharedLibrary& plugin, uint32_t command, const uint8_t* request, size_t length,
                    uint8_t* reply) {
    switch (command) {
        case CVT_CMD_GETTOKENS:
            // The plug-in writes names straight after the head, with room for kListCapacity of
            // them, and writes its count and total into the head's fields.
            return FinishList(
                reply,
                CVT_CALL(plugin, CVT_GetTokens, reply + sizeof(ListReplyHead), static_cast<int>(kListCapacity),
                         Field(reply, offsetof(ListReplyHead, count)), Field(reply, offsetof(ListReplyHead, total))));
        case CVT_CMD_GETOBJECTS:
            return FinishList(
                reply, CVT_CALL(plugin, CVT_GetObjects, As<TokenRequest>(request).token, reply + sizeof(ListReplyHead),
                                static_cast<int>(kListCapacity), Field(reply, offsetof(ListReplyHead, count)),
                                Field(reply, offsetof(ListReplyHead, total))));
        case CVT_CMD_INITTOKEN: {
            const auto& init = As<InitTokenRequest>(request);
            // The two flag bytes tell the plug-in whether to set the user PIN and whether the
            // administrator PIN is given.
            return StatusOnly(reply, CVT_CALL(plugin, CVT_InitToken, init.token, init.userPin, init.soPin,
                                              Flag(init.setUserPin), Flag(init.soPinGiven)));
        }
        case CVT_CMD_CHANGEPIN: {
            const auto& change = As<ChangePinRequest>(request);
            return StatusOnly(reply, CVT_CALL(plugin, CVT_ChangePin, change.token, change.oldPin, change.newPin));
        }
        case CVT_CMD_GETOBJECTFLAGS: {
            const auto& query = As<ObjectFlagsRequest>(request);
            // The plug-in writes the flags in place; the reply has its fixed length whatever the
            // status.
            StatusOnly(reply, CVT_CALL(plugin, CVT_GetObjectFlags, query.token, query.object,
                                       reinterpret_cast<uint32_t*>(reply + offsetof(FlagsReply, flags))));
            return sizeof(FlagsReply);
        }
        case CVT_CMD_SETOBJECTFLAGS: {
            const auto& set = As<SetObjectFlagsRequest>(request);
            return StatusOnly(reply, CVT_CALL(plugin, CVT_SetObjectFlags, set.token, set.object, set.flags));
        }
        case CVT_CMD_DELETEOBJECT: {
            const auto& object = As<ObjectRequest>(request);
            // usePin decides whether the plug-in is to use the PIN field.
            return StatusOnly(reply, CVT_CALL(plugin, CVT_DeleteObject, object.token, object.object, object.pin,
                                              Flag(object.usePin)));
        }
        case CVT_CMD_WRITEOBJECT: {
            const auto& object = As<ObjectRequest>(request);
            // A write's data follows its head, and its length is the rest of the request, whose
            // exact length was checked before dispatch.
            const uint8_t* data = request + sizeof(ObjectRequest);
            return StatusOnly(
                reply, CVT_CALL(plugin, CVT_WriteObject, object.token, object.object, object.pin, Flag(object.usePin),
                                object.objectFlags, data, static_cast<int>(length - sizeof(ObjectRequest))));
        }
        case CVT_CMD_READOBJECT: {
            const auto& object = As<ObjectRequest>(request);
            return FinishRead(
                reply, CVT_CALL(plugin, CVT_ReadObject, object.token, object.object, object.pin, Flag(object.usePin),
                                reply + sizeof(ReadReplyHead), static_cast<int>(kMaxReadData),
                                Field(reply, offsetof(ReadReplyHead, size))));
        }
        case CVT_CMD_GETLIBINFO:
            // Library and token info are written in place and always sent at full fixed length,
            // even on failure.
            StatusOnly(reply, CVT_CALL(plugin, CVT_GetLibInfo,
                                       reinterpret_cast<CvtLibraryInfo*>(reply + offsetof(LibraryInfoReply, info))));
            return sizeof(LibraryInfoReply);
        case CVT_CMD_GETTOKENINFO:
            StatusOnly(reply, CVT_CALL(plugin, CVT_GetTokenInfo, As<TokenRequest>(request).token,
                                       reinterpret_cast<CvtTokenInfo*>(reply + offsetof(TokenInfoReply, info))));
            return sizeof(TokenInfoReply);
        // Length 0 marks a command for which no reply was built.
        default: return 0;
    }
}

}  // namespace cvfob
