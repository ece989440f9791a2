/*
 * Checks a received request in place before it is served. It bounds the total length and reads the
 * command number from the first four bytes. It then demands the exact length kRequestLength gives
 * that command; for the write, that is the head plus the data length the head states. Finally it
 * writes a NUL into the last byte of each name and PIN field that TextFields lists. CommandName
 * turns a command number into its printable name, or null past the table.
 */
#include "cvfob/request_parser.h"

#include <cstddef>
#include <span>

#include "cvfob/wire_records.h"
#include "platform/base/record_fields.h"

namespace cvfob {

namespace {

// One fixed-size text field of a request: its byte offset in the request and its size, so its last
// byte sits at offset + size - 1.
struct TextField {
    size_t offset;
    size_t size;
};

// Fixed length of each command's request; 0 for the write, whose data follows.
constexpr size_t kRequestLength[kCommandCount] = {
    sizeof(CommandRequest),   sizeof(CommandRequest),     sizeof(InitTokenRequest),
    sizeof(ChangePinRequest), sizeof(ObjectFlagsRequest), sizeof(SetObjectFlagsRequest),
    sizeof(TokenRequest),     sizeof(ObjectRequest),      0,
    sizeof(ObjectRequest),    sizeof(CommandRequest),     sizeof(TokenRequest),
};

// The text fields of a command's request; any command not listed here (exit, token list, library
// info) gets an empty span, so nothing is terminated for it.
std::span<const TextField> TextFields(uint32_t command) {
    static constexpr TextField kInit[] = {{offsetof(InitTokenRequest, token), kCvtNameSize},
                                          {offsetof(InitTokenRequest, userPin), kCvtPinSize},
                                          {offsetof(InitTokenRequest, soPin), kCvtPinSize}};
    static constexpr TextField kChange[] = {{offsetof(ChangePinRequest, token), kCvtNameSize},
                                            {offsetof(ChangePinRequest, oldPin), kCvtPinSize},
                                            {offsetof(ChangePinRequest, newPin), kCvtPinSize}};
    static constexpr TextField kFlags[] = {{offsetof(ObjectFlagsRequest, token), kCvtNameSize},
                                           {offsetof(ObjectFlagsRequest, object), kCvtNameSize}};
    static constexpr TextField kToken[] = {{offsetof(TokenRequest, token), kCvtNameSize}};
    static constexpr TextField kObject[] = {{offsetof(ObjectRequest, token), kCvtNameSize},
                                            {offsetof(ObjectRequest, object), kCvtNameSize},
                                            {offsetof(ObjectRequest, pin), kCvtPinSize}};
    // The set command shares the table built from the get command's layout, which needs the object
    // name at the same offset in both structs.
    static_assert(offsetof(SetObjectFlagsRequest, object) == offsetof(ObjectFlagsRequest, object));
    switch (command) {
        case CVT_CMD_INITTOKEN: return kInit;
        case CVT_CMD_CHANGEPIN: return kChange;
        case CVT_CMD_GETOBJECTFLAGS:
        case CVT_CMD_SETOBJECTFLAGS: return kFlags;
        case CVT_CMD_GETOBJECTS:
        case CVT_CMD_GETTOKENINFO: return kToken;
        case CVT_CMD_DELETEOBJECT:
        case CVT_CMD_WRITEOBJECT:
        case CVT_CMD_READOBJECT: return kObject;
        default: return {};
    }
}

bool LengthFits(uint32_t command, const uint8_t* message, size_t length) {
    if (command != CVT_CMD_WRITEOBJECT) {
        return length == kRequestLength[command];
    }
    // The head must be present before its data length is read from it; this also keeps length -
    // sizeof(ObjectRequest) from wrapping below zero.
    if (length < sizeof(ObjectRequest)) {
        return false;
    }
    const auto dataLength = cv::FieldValue<uint32_t>(message, offsetof(ObjectRequest, dataLength));
    // E.g. a head of H bytes stating 10 data bytes must arrive exactly H + 10 bytes long; one byte
    // more or less drops the request.
    return dataLength == length - sizeof(ObjectRequest);
}

}  // namespace

std::optional<uint32_t> ParseRequest(uint8_t* message, size_t length) {
    if (message == nullptr || length < sizeof(CommandRequest) || length > kMaxMessage) {
        return std::nullopt;
    }
    const auto command = cv::FieldValue<uint32_t>(message, 0);
    // The range check comes first because LengthFits indexes kRequestLength by the command.
    if (command >= kCommandCount || !LengthFits(command, message, length)) {
        return std::nullopt;
    }
    for (const TextField& field : TextFields(command)) {
        // Stays in bounds: the length check proved the whole request struct is present.
        message[field.offset + field.size - 1] = 0;
    }
    return command;
}

const char* CommandName(uint32_t command) {
    static constexpr const char* kNames[kCommandCount] = {
        "CVT_CMD_EXIT",           "CVT_CMD_GETTOKENS",      "CVT_CMD_INITTOKEN",  "CVT_CMD_CHANGEPIN",
        "CVT_CMD_GETOBJECTFLAGS", "CVT_CMD_SETOBJECTFLAGS", "CVT_CMD_GETOBJECTS", "CVT_CMD_DELETEOBJECT",
        "CVT_CMD_WRITEOBJECT",    "CVT_CMD_READOBJECT",     "CVT_CMD_GETLIBINFO", "CVT_CMD_GETTOKENINFO",
    };
    return command < kCommandCount ? kNames[command] : nullptr;
}

}  // namespace cvfob
