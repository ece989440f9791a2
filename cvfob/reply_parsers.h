#pragma once
// The client's checks of the server's replies, one per reply type. A reply is
// taken only when the bytes received are exactly what its status and counts
// say, so nothing taken from it reaches past them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include "cvfob/wire_records.h"

namespace cvfob {

// Replies of one fixed length: StatusReply, FlagsReply, TokenInfoReply,
// LibraryInfoReply.
template <typename Reply>
std::optional<Reply> ParseFixedReply(std::span<const uint8_t> reply) {
    if (reply.size() != sizeof(Reply)) {
        return std::nullopt;
    }
    Reply parsed;
    std::memcpy(&parsed, reply.data(), sizeof parsed);
    return parsed;
}

// GETTOKENS and GETOBJECTS. On success names holds count slots (at most 511)
// inside the reply; on failure count is 0.
struct ListReply {
    CvtStatus status = CVT_ERROR;
    int32_t total = 0;
    uint32_t count = 0;
    std::span<const CvtName> names;
};
std::optional<ListReply> ParseListReply(std::span<const uint8_t> reply);

// READOBJECT. fullSize is the object's size as the plug-in reported it; data
// holds what came of it (at most 16368 bytes), empty on failure.
struct ReadReply {
    CvtStatus status = CVT_ERROR;
    uint32_t fullSize = 0;
    std::span<const uint8_t> data;
};
std::optional<ReadReply> ParseReadReply(std::span<const uint8_t> reply);

// The data bytes a read reply carries for a reported size: the server sends
// no more than fit one message, whatever the plug-in says.
size_t ReadDataLength(int32_t reportedSize);

// Copies the names of a list into the caller's 32-byte slots, each zeroed
// and holding at most 31 characters, while whole slots remain in the
// buffer's size (none for a null buffer); how many were copied.
size_t CopyNames(const ListReply& list, void* buffer, int bufferSize);

// Copies as much of a read's data as the caller's buffer holds; how many
// bytes.
size_t CopyReadData(const ReadReply& read, std::span<uint8_t> buffer);

}  // namespace cvfob
