#pragma once
// The token server's protocol: one message per request and per reply, at most
// 16384 bytes each. A request starts with its command, a reply with a status;
// integers are 32-bit little-endian; names and PINs sit NUL-terminated in
// fixed fields with zeros behind the terminator.
#include <cstddef>
#include <cstdint>

#include "cvfob/cvt_types.h"

namespace cvfob {

inline constexpr size_t kMaxMessage = 16384;

enum CvtCommand : uint32_t {
    CVT_CMD_EXIT = 0,
    CVT_CMD_GETTOKENS = 1,
    CVT_CMD_INITTOKEN = 2,
    CVT_CMD_CHANGEPIN = 3,
    CVT_CMD_GETOBJECTFLAGS = 4,
    CVT_CMD_SETOBJECTFLAGS = 5,
    CVT_CMD_GETOBJECTS = 6,
    CVT_CMD_DELETEOBJECT = 7,
    CVT_CMD_WRITEOBJECT = 8,
    CVT_CMD_READOBJECT = 9,
    CVT_CMD_GETLIBINFO = 10,
    CVT_CMD_GETTOKENINFO = 11,
};
inline constexpr uint32_t kCommandCount = 12;

#pragma pack(push, 1)

// EXIT, GETTOKENS and GETLIBINFO carry the command alone.
struct CommandRequest {
    uint32_t command;
};
static_assert(sizeof(CommandRequest) == 4);

// GETOBJECTS and GETTOKENINFO.
struct TokenRequest {
    uint32_t command;
    char token[kCvtNameSize];
};
static_assert(sizeof(TokenRequest) == 36);

struct InitTokenRequest {
    uint32_t command;
    char token[kCvtNameSize];
    char userPin[kCvtPinSize];
    char soPin[kCvtPinSize];
    uint8_t setUserPin;
    uint8_t soPinGiven;
    uint8_t zero[2];
};
static_assert(sizeof(InitTokenRequest) == 168);
static_assert(offsetof(InitTokenRequest, userPin) == 36);
static_assert(offsetof(InitTokenRequest, soPin) == 100);
static_assert(offsetof(InitTokenRequest, setUserPin) == 164);
static_assert(offsetof(InitTokenRequest, soPinGiven) == 165);

struct ChangePinRequest {
    uint32_t command;
    char token[kCvtNameSize];
    char oldPin[kCvtPinSize];
    char newPin[kCvtPinSize];
};
static_assert(sizeof(ChangePinRequest) == 164);
static_assert(offsetof(ChangePinRequest, newPin) == 100);

struct ObjectFlagsRequest {
    uint32_t command;
    char token[kCvtNameSize];
    char object[kCvtNameSize];
};
static_assert(sizeof(ObjectFlagsRequest) == 68);

struct SetObjectFlagsRequest {
    uint32_t command;
    char token[kCvtNameSize];
    char object[kCvtNameSize];
    uint32_t flags;
};
static_assert(sizeof(SetObjectFlagsRequest) == 72);
static_assert(offsetof(SetObjectFlagsRequest, flags) == 68);

// Head of DELETEOBJECT, WRITEOBJECT (the data follows) and READOBJECT. The
// client keeps its own operation record in memory; on the wire the fields
// marked "client" are zero, the four address fields always.
struct ObjectRequest {
    uint32_t command;
    uint32_t handle;          // client
    uint32_t objectFlags;     // write: the flags to store; read: the object's flags come back here (client)
    uint32_t parent;          // client
    uint32_t operationFlags;  // client
    uint32_t question;        // client
    uint32_t buffer;          // client
    uint32_t bufferSize;      // client
    uint32_t fullSize;        // client
    char token[kCvtNameSize];
    char object[kCvtNameSize];
    char pin[kCvtPinSize];
    uint8_t usePin;
    uint8_t zero[3];
    uint32_t dataLength;
    uint8_t replyHead[16];  // client
};
static_assert(sizeof(ObjectRequest) == 188);
static_assert(offsetof(ObjectRequest, objectFlags) == 8);
static_assert(offsetof(ObjectRequest, fullSize) == 32);
static_assert(offsetof(ObjectRequest, token) == 36);
static_assert(offsetof(ObjectRequest, object) == 68);
static_assert(offsetof(ObjectRequest, pin) == 100);
static_assert(offsetof(ObjectRequest, usePin) == 164);
static_assert(offsetof(ObjectRequest, dataLength) == 168);
static_assert(offsetof(ObjectRequest, replyHead) == 172);

inline constexpr size_t kMaxWriteData = kMaxMessage - sizeof(ObjectRequest);
static_assert(kMaxWriteData == 16196);

// GETTOKENS and GETOBJECTS: 12 bytes on failure, 12 + 32 x count on success.
struct ListReplyHead {
    CvtStatus status;
    int32_t total;
    int32_t count;
};
static_assert(sizeof(ListReplyHead) == 12);
static_assert(offsetof(ListReplyHead, total) == 4);
static_assert(offsetof(ListReplyHead, count) == 8);

inline constexpr size_t kListCapacity = kMaxMessage - sizeof(ListReplyHead);  // 16372 bytes of slots
inline constexpr uint32_t kMaxListNames = kListCapacity / sizeof(CvtName);
static_assert(kMaxListNames == 511);

// READOBJECT: 16 bytes on failure, 16 + data on success.
struct ReadReplyHead {
    CvtStatus status;
    int32_t size;  // the object's full size
    uint32_t zero[2];
};
static_assert(sizeof(ReadReplyHead) == 16);
static_assert(offsetof(ReadReplyHead, size) == 4);

inline constexpr size_t kMaxReadData = kMaxMessage - sizeof(ReadReplyHead);
static_assert(kMaxReadData == 16368);

struct StatusReply {
    CvtStatus status;
};
static_assert(sizeof(StatusReply) == 4);

struct FlagsReply {
    CvtStatus status;
    uint32_t flags;
};
static_assert(sizeof(FlagsReply) == 8);

struct LibraryInfoReply {
    CvtStatus status;
    CvtLibraryInfo info;
};
static_assert(sizeof(LibraryInfoReply) == 452);

struct TokenInfoReply {
    CvtStatus status;
    CvtTokenInfo info;
};
static_assert(sizeof(TokenInfoReply) == 12);

#pragma pack(pop)

// The command's name as the server logs it ("CVT_CMD_GETTOKENS"); null for
// an unknown command.
const char* CommandName(uint32_t command);

}  // namespace cvfob
