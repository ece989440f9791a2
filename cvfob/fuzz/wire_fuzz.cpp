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

void FuzzReplies(std::span<const uint8_t> reply) {
    if (const auto list = cvfob::ParseListReply(reply)) {
        Check(list->count <= cvfob::kMaxListNames && list->names.size() == list->count);
        Check(sizeof(cvfob::ListReplyHead) + list->count * sizeof(CvtName) <= reply.size());
        for (const CvtName& name : list->names) Check(name.name + sizeof name.name <= reinterpret_cast<const char*>(reply.data() + reply.size()));
    }
    if (const auto read = cvfob::ParseReadReply(reply)) {
        Check(read->data.size() <= cvfob::kMaxReadData && read->data.data() + read->data.size() == reply.data() + reply.size());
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
