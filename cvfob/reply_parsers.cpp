/*
 * Checks the server's reply bytes before the client uses them. Each parser copies the fixed head
 * out. It then accepts the reply only if the total length matches what the head's status and its
 * count or size imply. The returned spans point into the reply, so they are valid only while its
 * buffer is. The copy helpers then move accepted data into caller buffers, bounded by both sides.
 */
#include "cvfob/reply_parsers.h"

#include <algorithm>

namespace cvfob {

namespace {

template <typename Head>
bool TakeHead(std::span<const uint8_t> reply, Head& head) {
    if (reply.size() < sizeof head) {
        return false;
    }
    // memcpy instead of a cast reads the head whatever the alignment of the received bytes.
    std::memcpy(&head, reply.data(), sizeof head);
    return true;
}

}  // namespace

std::optional<ListReply> ParseListReply(std::span<const uint8_t> reply) {
    ListReplyHead head;
    if (!TakeHead(reply, head)) {
        return std::nullopt;
    }
    ListReply parsed;
    parsed.status = head.status;
    parsed.total = head.total;
    if (head.status != CVT_OK) {
        // A failed list must be its head alone; count stays 0 and names empty.
        return reply.size() == sizeof head ? std::optional(parsed) : std::nullopt;
    }
    // E.g. a count of 2 needs exactly the head plus two 32-byte names. A negative count or one
    // over 511 is refused before the size is computed.
    if (head.count < 0 || static_cast<uint32_t>(head.count) > kMaxListNames ||
        reply.size() != sizeof head + sizeof(CvtName) * static_cast<size_t>(head.count)) {
        return std::nullopt;
    }
    parsed.count = static_cast<uint32_t>(head.count);
    parsed.names = {reinterpret_cast<const CvtName*>(reply.data() + sizeof head), parsed.count};
    return parsed;
}

size_t ReadDataLength(int32_t reportedSize) {
    return reportedSize <= 0 ? 0 : std::min(static_cast<size_t>(reportedSize), kMaxReadData);
}

std::optional<ReadReply> ParseReadReply(std::span<const uint8_t> reply) {
    ReadReplyHead head;
    if (!TakeHead(reply, head)) {
        return std::nullopt;
    }
    ReadReply parsed;
    parsed.status = head.status;
    // A negative reported size counts as 0.
    parsed.fullSize = head.size > 0 ? static_cast<uint32_t>(head.size) : 0;
    // An object over 16368 bytes arrives cut: fullSize keeps the plug-in's size, while data must
    // be exactly 16368 bytes.
    const size_t expected = head.status == CVT_OK ? ReadDataLength(head.size) : 0;
    if (reply.size() != sizeof head + expected) {
        return std::nullopt;
    }
    parsed.data = reply.subspan(sizeof head);
    return parsed;
}

size_t CopyNames(const ListReply& list, void* buffer, int bufferSize) {
    if (buffer == nullptr || bufferSize <= 0) {
        return 0;
    }
    auto* slots = static_cast<CvtName*>(buffer);
    // E.g. a bufferSize of 100 holds three whole 32-byte slots; bytes past them are not touched.
    const size_t copied = std::min(static_cast<size_t>(bufferSize) / sizeof(CvtName), list.names.size());
    for (size_t i = 0; i < copied; ++i) {
        std::memset(slots[i].name, 0, sizeof slots[i].name);
        std::memcpy(slots[i].name, list.names[i].name, strnlen(list.names[i].name, sizeof slots[i].name - 1));
    }
    return copied;
}

// An empty buffer, as a size-only read passes, copies nothing.
size_t CopyReadData(const ReadReply& read, std::span<uint8_t> buffer) {
    const size_t copied = std::min(read.data.size(), buffer.size());
    if (copied > 0) {
        std::memcpy(buffer.data(), read.data.data(), copied);
    }
    return copied;
}

}  // namespace cvfob
