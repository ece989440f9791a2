/*
 * Polls a plug-in's token list every second through its server pipe and pulses the plug-in's
 * token-change event when the list differs. Start fills every field before starting the periodic
 * task, whose callback reaches Poll through a raw pointer to the watch. Poll keeps the last list
 * in known_, and the first read only records it. So with known_ holding [A, B], a read of [A]
 * stores [A] and pulses once.
 */
#include "cvfob/device_change_watch.h"

#include <cstring>
#include <new>

#include "cvfob/reply_parsers.h"
#include "cvfob/server_exchange.h"
#include "cvfob/token_change.h"
#include "cvfob/token_logger.h"
#include "cvfob/wire_records.h"

namespace cvfob {

namespace {

constexpr auto kPollPeriod = std::chrono::seconds(1);

// Empty lists compare equal without calling memcmp, because an empty vector's data() may be null.
// Non-empty lists compare as raw bytes, including the zero padding after each name.
bool SameList(const std::vector<CvtName>& a, const std::vector<CvtName>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(CvtName)) == 0);
}

}  // namespace

std::unique_ptr<DeviceChangeWatch> DeviceChangeWatch::Start(const std::string& serverName, const std::string& plugin) {
    auto watch = std::make_unique<DeviceChangeWatch>();
    watch->serverName_ = serverName;
    watch->plugin_ = plugin;
    watch->event_ = OpenTokenChangeEvent(plugin);
    if (!watch->event_ || !watch->task_.Start(kPollPeriod, [raw = watch.get()] {
            raw->Poll();
            return true;
        })) {
        return nullptr;
    }
    return watch;
}

std::vector<CvtName> DeviceChangeWatch::ReadTokens() const {
    const CommandRequest request{CVT_CMD_GETTOKENS};
    std::vector<uint8_t> reply(kMaxMessage);
    size_t length = 0;
    if (CallServerPipe(serverName_, plugin_, &request, sizeof request, reply.data(), reply.size(), &length) !=
        Exchange::kReplied) {
        CVFOB_LOG("ReadInfo failed: failed to call named pipe\n");
        return {};
    }
    // A failed exchange, an unparsable reply and a non-OK status all yield an empty list. Poll
    // treats that as "no tokens".
    const std::optional<ListReply> list = ParseListReply({reply.data(), length});
    if (!list || list->status != CVT_OK) {
        return {};
    }
    return {list->names.begin(), list->names.end()};
}

void DeviceChangeWatch::Poll() {
    try {
        std::vector<CvtName> now = ReadTokens();
        const bool first = !known_.has_value();
        if (!first && SameList(now, *known_)) {
            return;
        }
        known_ = std::move(now);
        if (first) {
            return;
        }
    } catch (const std::bad_alloc&) {
        // Nothing known: the next poll sees a difference again.
        known_ = std::vector<CvtName>();
        return;
    }
    CVFOB_LOG("Token list changed: %zu tokens\n", known_->size());
    event_->Pulse();
}

}  // namespace cvfob
