// Requests reach the token server from any process of its user, and replies
// reach clients from whatever holds the server's address: neither parser may
// read past what arrived, and what they accept must keep its promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "cvfob/reply_parsers.h"
#include "cvfob/request_parser.h"
#include "cvfob/wire_records.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

void FuzzRequest(const uint8_t* data, size_t size) {
    std::vector<uint8_t> message(data, data + size);
    const auto command = cvfob::ParseRequest(message.data(), message.size());
    if (!command) return;
    Check(*command < cvfob::kCommandCount && size <= cvfob::kMaxMessage);
    if (*command == cvfob::CVT_CMD_WRITEOBJECT) {
        uint32_t length = 0;
        std::memcpy(&length, message.data() + offsetof(cvfob::ObjectRequest, dataLength), sizeof length);
        Check(length == size - sizeof(cvfob::ObjectRequest));
    }
}

constexpr uint8_t kGuard = 0xA5;

// A caller's buffer of the size the input picks, with guard bytes behind it.
std::vector<uint8_t> CallerBuffer(std::span<const uint8_t> input, size_t guard) {
    const size_t size = input.empty() ? 0 : (input.back() * 13u) % 600;
    return std::vector<uint8_t>(size + guard, kGuard);
}

bool GuardIntact(const std::vector<uint8_t>& buffer, size_t from) {
    for (size_t i = from; i < buffer.size(); ++i) {
        if (buffer[i] != kGuard) return false;
    }
    return true;
}

void FuzzReplies(std::span<const uint8_t> reply) {
    if (const auto list = cvfob::ParseListReply(reply)) {
        Check(list->count <= cvfob::kMaxListNames && list->names.size() == list->count);
        Check(sizeof(cvfob::ListReplyHead) + list->count * sizeof(CvtName) <= reply.size());
        for (const CvtName& name : list->names)
            Check(name.name + sizeof name.name <= reinterpret_cast<const char*>(reply.data() + reply.size()));
        // What lands in the caller's slots stays within them, terminated.
        std::vector<uint8_t> slots = CallerBuffer(reply, 32);
        const int size = static_cast<int>(slots.size() - 32);
        const size_t copied = cvfob::CopyNames(*list, slots.data(), size);
        Check(copied * sizeof(CvtName) <= static_cast<size_t>(size) && copied <= list->count &&
              GuardIntact(slots, copied * sizeof(CvtName)));
        for (size_t i = 0; i < copied; ++i) Check(slots[i * sizeof(CvtName) + sizeof(CvtName) - 1] == 0);
    }
    if (const auto read = cvfob::ParseReadReply(reply)) {
        Check(read->data.size() <= cvfob::kMaxReadData &&
              read->data.data() + read->data.size() == reply.data() + reply.size());
        std::vector<uint8_t> buffer = CallerBuffer(reply, 16);
        const size_t size = buffer.size() - 16;
        const size_t copied = cvfob::CopyReadData(*read, {buffer.data(), size});
        Check(copied <= size && copied <= read->data.size() && GuardIntact(buffer, copied));
    }
    cvfob::ParseFixedReply<cvfob::StatusReply>(reply);
    cvfob::ParseFixedReply<cvfob::FlagsReply>(reply);
    cvfob::ParseFixedReply<cvfob::TokenInfoReply>(reply);
    cvfob::ParseFixedReply<cvfob::LibraryInfoReply>(reply);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzRequest(data, size);
    FuzzReplies({data, size});
    return 0;
}
