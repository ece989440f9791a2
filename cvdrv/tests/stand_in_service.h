#pragma once
// A small stand-in for the mount service in another process than the driver:
// it keeps get-request calls pending on "\\.\cvdrv" through devio and answers
// each request the driver sends with what the test's handler returns.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "platform/devio/device_handle.h"

namespace cvdrv::testing {

class StandInService {
public:
    // The reply to one request ([type][...] as the driver sent it).
    using Handler = std::function<std::vector<uint8_t>(const std::vector<uint8_t>& request)>;

    StandInService(Handler handler, int pending = 8);
    ~StandInService();
    bool started() const { return handle_ != nullptr; }
    // Inside the handler: whom the driver named beside the request.
    const std::optional<cv::devio::CallRequester>& CurrentRequester() const { return current_; }
    // Closes the service's handle, as a service that ends does.
    void Stop();

private:
    struct Slot;
    bool Arm(Slot& slot, const std::vector<uint8_t>* reply, uint32_t replyId);
    void Serve();

    Handler handler_;
    std::unique_ptr<cv::devio::DeviceHandle> handle_;
    cv::devio::CompletionPort port_;
    std::vector<std::unique_ptr<Slot>> slots_;
    std::thread server_;
    std::optional<cv::devio::CallRequester> current_;  // the server thread's
};

}  // namespace cvdrv::testing
