#pragma once
// How a token operation makes its server call: in a worker thread behind the
// busy dialog when asked, with the reply checked for the exact length its
// operation expects, and with a wait for the missing token when asked.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "cvfob/device_handle.h"
#include "cvfob/reply_parsers.h"
#include "cvfob/token_logger.h"

namespace cvfob {

// Checks a reply: the operation's status, or nullopt (logged) when the reply
// is not what the operation expects, which makes the call fail with 2.
using ReplyParser = std::function<std::optional<CvtStatus>(std::span<const uint8_t> reply)>;

// The server call of an operation, under the global mutex:
// - with CVFOB_OP_THREAD it runs in a worker thread while the busy dialog is
//   shown; its own result counts, also when the dialog was cancelled or
//   could not be shown;
// - status 7 with CVFOB_OP_WAIT_TOKEN waits for the token and calls again.
// The flags' other bits are not looked at.
CvtStatus RunWorkerPattern(CvfobHandleData& handle, void* parent, uint32_t flags, std::span<const uint8_t> request,
                           const ReplyParser& parse);

// A parser of the replies of one fixed length; take sees the reply when its
// status is 0.
template <typename Reply>
ReplyParser FixedReplyParser(std::function<void(const Reply&)> take = {}) {
    return [take](std::span<const uint8_t> bytes) -> std::optional<CvtStatus> {
        const std::optional<Reply> reply = ParseFixedReply<Reply>(bytes);
        if (!reply) {
            CVFOB_LOG("Not enough data was read from server, only %zu of %zu bytes\n", bytes.size(), sizeof(Reply));
            return std::nullopt;
        }
        if (reply->status == CVT_OK && take) {
            take(*reply);
        }
        return reply->status;
    };
}

// The bytes of a request record.
template <typename Request>
std::span<const uint8_t> RequestBytes(const Request& request) {
    return {reinterpret_cast<const uint8_t*>(&request), sizeof request};
}

}  // namespace cvfob
