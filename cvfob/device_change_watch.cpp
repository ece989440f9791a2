#include "cvfob/device_change_watch.h"

#include <chrono>
#include <cstring>
#include <new>
#include <system_error>

#include "cvfob/reply_parsers.h"
#include "cvfob/server_exchange.h"
#include "cvfob/token_change.h"
#include "cvfob/token_logger.h"
#include "cvfob/wire_records.h"

namespace cvfob {

namespace {

constexpr auto kPollPeriod = std::chrono::seconds(1);

bool SameList(const std::vector<CvtName>& a, const std::vector<CvtName>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(CvtName)) == 0);
}

}  // namespace

std::unique_ptr<DeviceChangeWatch> DeviceChangeWatch::Start(const std::string& serverName, const std::string& plugin) {
    std::unique_ptr<DeviceChangeWatch> watch(new DeviceChangeWatch);
    watch->serverName_ = serverName;
    watch->plugin_ = plugin;
    watch->event_ = OpenTokenChangeEvent(plugin);
    if (!watch->event_) {
        return nullptr;
    }
    try {
        watch->thread_ = std::thread([raw = watch.get()] { raw->Run(); });
    } catch (const std::system_error&) {
        CVFOB_LOG("Failed to start the device-change thread\n");
        return nullptr;
    }
    return watch;
}

DeviceChangeWatch::~DeviceChangeWatch() {
    {
        std::lock_guard guard(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

bool DeviceChangeWatch::SleepUnlessStopped() {
    std::unique_lock guard(lock_);
    return !wake_.wait_for(guard, kPollPeriod, [this] { return stop_; });
}

std::vector<CvtName> DeviceChangeWatch::ReadTokens() const {
    const CommandRequest request{CVT_CMD_GETTOKENS};
    std::vector<uint8_t> reply(kMaxMessage);
    size_t length = 0;
    if (!CallServerPipe(serverName_, plugin_, &request, sizeof request, reply.data(), reply.size(), &length)) {
        CVFOB_LOG("ReadInfo failed: failed to call named pipe\n");
        return {};
    }
    const std::optional<ListReply> list = ParseListReply({reply.data(), length});
    if (!list || list->status != CVT_OK) {
        return {};
    }
    return {list->names.begin(), list->names.end()};
}

void DeviceChangeWatch::Run() {
    std::vector<CvtName> known;
    try {
        known = ReadTokens();
    } catch (const std::bad_alloc&) {
        known.clear();
    }
    while (SleepUnlessStopped()) {
        try {
            std::vector<CvtName> now = ReadTokens();
            if (SameList(now, known)) {
                continue;
            }
            known = std::move(now);
        } catch (const std::bad_alloc&) {
            // Nothing cached: the next poll sees a difference again.
            known.clear();
            continue;
        }
        CVFOB_LOG("Token list changed: %zu tokens\n", known.size());
        event_->Pulse();
    }
}

}  // namespace cvfob
