#pragma once
// The protocol between a device handle (a client of the driver host) and the
// driver host, over a Unix stream socket under the state root. Every message
// is a frame: a u32 body length, then the body, whose first byte is its kind.
// All fields are little-endian. See docs/driver-host.md.
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "platform/base/byte_buffer.h"

namespace cv::devio::wire {

// Bounds that keep a bad peer from making the other side allocate at will.
inline constexpr uint32_t kMaxInput = 1u << 20;
inline constexpr uint32_t kMaxOutput = 1u << 20;
inline constexpr uint32_t kMaxName = 1024;
inline constexpr uint32_t kMaxFrame = kMaxInput + 64;

// A frame's body length is 1 .. kMaxFrame; anything else puts the stream out of step.
inline bool FrameLengthValid(uint32_t length) { return length != 0 && length <= kMaxFrame; }

enum class Kind : uint8_t {
    Open = 1,     // client: open a device by name
    Control = 2,  // client: one DeviceIoControl call
    Stop = 3,     // client: ask the host to unload the driver and end (local system only)
    // client: a Control whose caller counts it queued from the start: the
    // host sends no Pending note for it, only its completion
    ControlNoPending = 4,
    // client: a Control nobody waits for: the host sends neither a Pending
    // note nor its completion (nor a refusal)
    ControlNoAnswer = 5,
    // client: several calls of one client thread in one frame, dispatched in
    // order by one thread of the host: each a u32 length, then a Control
    // body (one of the three Control kinds)
    Calls = 6,
    Opened = 0x81,     // host: result of Open
    Pending = 0x82,    // host: the call was queued by the driver; its completion follows
    Completed = 0x83,  // host: the call's final result
    Stopping = 0x84,   // host: result of Stop
    // host: Completed for a call the driver answered with work it does on
    // behalf of another requester (a get-request of the service that carries
    // a mount); that requester's identity follows the output. The output
    // carries key material: the receiver wipes its copy of the frame.
    CompletedOnBehalf = 0x85,
};

inline bool IsControl(uint8_t kind) {
    return kind == static_cast<uint8_t>(Kind::Control) || kind == static_cast<uint8_t>(Kind::ControlNoPending) ||
           kind == static_cast<uint8_t>(Kind::ControlNoAnswer);
}

#pragma pack(push, 1)
struct OpenHeader {  // followed by nameLength bytes of UTF-8 name ("\\.\cvdrv")
    uint8_t kind;
    uint32_t nameLength;
};
struct ControlHeader {  // followed by inputLength input bytes; kind is one of the three Control kinds
    uint8_t kind;
    uint64_t tag;  // the caller's number for this call, unique on its handle
    uint32_t code;
    uint64_t threadId;  // the calling thread, as the driver's requester
    uint32_t outputCapacity;
    uint32_t inputLength;
};
struct StatusMessage {  // Opened, Stopping
    uint8_t kind;
    int32_t status;
};
struct PendingMessage {
    uint8_t kind;
    uint64_t tag;
};
struct CompletedHeader {  // followed by outputLength output bytes
    uint8_t kind;
    uint64_t tag;
    int32_t status;
    uint64_t information;
    uint32_t outputLength;
};
struct RequesterNote {  // after the output of CompletedOnBehalf, then groupCount u32 group ids
    uint32_t pid;
    uint32_t uid;
    uint32_t gid;
    uint32_t groupCount;
};
#pragma pack(pop)

// No more supplementary groups than the kernel allows a process.
inline constexpr uint32_t kMaxNoteGroups = 65536;

static_assert(sizeof(OpenHeader) == 5);
static_assert(sizeof(ControlHeader) == 29);
static_assert(sizeof(StatusMessage) == 5);
static_assert(sizeof(PendingMessage) == 9);
static_assert(sizeof(CompletedHeader) == 25);
static_assert(sizeof(RequesterNote) == 16);

// How many calls a Calls frame carries: 2 .. kMaxCallsPerFrame.
inline constexpr size_t kMaxCallsPerFrame = 4;

// Where one call of a Calls frame lies in that frame's body.
struct CallSpan {
    size_t at = 0;
    size_t length = 0;
};
// The calls of a Calls frame, in order; false unless the body is a Calls
// frame of 2 .. kMaxCallsPerFrame Control bodies that fill it exactly.
bool SplitCalls(std::span<const uint8_t> body, std::array<CallSpan, kMaxCallsPerFrame>& calls, size_t& count);

// $CRYVANE_ROOT/run/cryvane/cvdrv.sock
std::filesystem::path HostSocketPath();

// A frame read whole, or false on end of stream, error or a length past kMaxFrame.
bool ReadFrame(int fd, std::vector<uint8_t>& body);
// Writes a frame in one go; false when the peer is gone.
bool WriteFrame(int fd, std::span<const uint8_t> head, std::span<const uint8_t> payload = {});
// The same with the body in up to 8 parts, sent as one frame.
bool WriteFrameParts(int fd, std::span<const std::span<const uint8_t>> body);

// Sends what the socket takes of a frame at once, without waiting for the
// peer: how many of the frame's bytes (its u32 length first) went out, or -1
// when the peer is gone.
ssize_t SendFrameNow(int fd, std::span<const std::span<const uint8_t>> body);
// A frame's bytes (its u32 length, then the body) from `offset` on: what is
// left of it after SendFrameNow, in one buffer.
ByteBuffer FrameBytesFrom(std::span<const std::span<const uint8_t>> body, size_t offset);

// Lets several frames of transfer data (128 KiB each, past the default send
// buffer) go out without waiting for the peer to read each one; best effort.
void WidenSendBuffer(int fd);

template <class Record>
std::span<const uint8_t> BytesOf(const Record& record) {
    return {reinterpret_cast<const uint8_t*>(&record), sizeof(record)};
}

// Reads a fixed header from the start of a body; false when the body is shorter.
template <class Record>
bool ReadHeader(std::span<const uint8_t> body, Record& out) {
    if (body.size() < sizeof(out)) {
        return false;
    }
    std::memcpy(&out, body.data(), sizeof(out));
    return true;
}

}  // namespace cv::devio::wire
