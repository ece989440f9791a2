/*
 * Opens the driver's device, ties it to a completion port, cancels any calls left over, and keeps
 * `pending` get-request calls outstanding, one per Slot. A single server thread waits on the port,
 * finds the slot whose overlapped completed, splits the call id from the request, and passes the
 * request to the handler. It then sends the reply and re-arms the slot. Stop closes the handle so
 * the outstanding calls fail, then posts a null completion that ends the thread. `current_` is
 * written by the server thread just before each handler call.
 */
#include "cvdrv/tests/stand_in_service.h"

#include <cstring>

#include "cvdrv/icg/inverted_call.h"
#include "cvdrv/kdisk/kdisk_records.h"
#include "cvdrv/tests/in_process_service.h"
#include "platform/base/last_error.h"

namespace cvdrv::testing {

// One outstanding call: the address of its overlapped identifies the slot when the call completes,
// and its buffer receives [call id][request].
struct StandInService::Slot {
    cv::devio::Overlapped overlapped;
    std::vector<uint8_t> buffer = std::vector<uint8_t>(ICG_BUFFER_SIZE);
};

// When the device cannot be opened, handle_ stays null (started() is false) and no slots or thread
// are made.
StandInService::StandInService(Handler handler, int pending) : handler_(std::move(handler)) {
    handle_ = cv::devio::DeviceHandle::Open("\\\\.\\cvdrv");
    if (!handle_) return;
    handle_->AssociateCompletionPort(port_, 1);
    uint32_t ignored = 0;
    handle_->DeviceIoControl(IOCTL_ICG_CANCEL_ALL, nullptr, 0, nullptr, 0, &ignored);  // as a starting service does
    for (int i = 0; i < pending; ++i) {
        // Held by unique_ptr so each Slot, and the overlapped the port reports, keeps one address
        // while slots_ grows.
        slots_.push_back(std::make_unique<Slot>());
        Arm(*slots_.back(), nullptr, 0);
    }
    // The thread starts only after every slot is armed, so Serve walks slots_ while nothing
    // changes it.
    server_ = std::thread([this] { Serve(); });
}

StandInService::~StandInService() { Stop(); }

void StandInService::Stop() {
    if (handle_) handle_->Close();  // every pending call ends; the server sees them fail
    // A null overlapped is what Serve takes as the signal to return.
    port_.PostQueuedCompletionStatus(0, 0, nullptr);
    if (server_.joinable()) server_.join();
}

bool StandInService::Arm(Slot& slot, const std::vector<uint8_t>* reply, uint32_t replyId) {
    // With a reply the input is [id][reply], and one call both answers and asks for the next
    // request; without one the input is empty and passed as null.
    const std::vector<uint8_t> input = reply ? WithCallId(replyId, *reply) : std::vector<uint8_t>{};
    const uint32_t code = reply ? IOCTL_ICG_REPLY_AND_GET : IOCTL_ICG_GET_REQUEST;
    uint32_t returned = 0;
    const bool done = handle_->DeviceIoControl(code, input.empty() ? nullptr : input.data(),
                                               static_cast<uint32_t>(input.size()), slot.buffer.data(),
                                               static_cast<uint32_t>(slot.buffer.size()), &returned, &slot.overlapped);
    return done || cv::GetLastError() == 997;
}

void StandInService::Serve() {
    for (;;) {
        uint32_t bytes = 0;
        uint64_t key = 0;
        cv::devio::Overlapped* overlapped = nullptr;
        const bool ok = port_.GetQueuedCompletionStatus(0xFFFFFFFF, bytes, key, overlapped);
        if (overlapped == nullptr) return;               // Stop
        // A failed or short completion is not re-armed, so that slot stays idle from then on.
        if (!ok || bytes < sizeof(IcgCallId)) continue;  // cancelled: the handle is closing
        Slot* slot = nullptr;
        for (auto& s : slots_) {
            if (&s->overlapped == overlapped) slot = s.get();
        }
        IcgCallId id = 0;
        std::memcpy(&id, slot->buffer.data(), sizeof(id));
        const std::vector<uint8_t> request(slot->buffer.begin() + sizeof(id), slot->buffer.begin() + bytes);
        uint32_t type = 0;
        // A request shorter than the type field copies only the bytes it has, leaving the rest of
        // `type` zero.
        std::memcpy(&type, request.data(), std::min<size_t>(sizeof(type), request.size()));
        // Set before the handler runs, so CurrentRequester() inside it names this call's
        // requester.
        current_ = slot->overlapped.onBehalfOf;
        const std::vector<uint8_t> reply = handler_(request);
        // Types up to KDiskQueryInfo are answered by the re-arming call itself; any other type
        // gets a separate async-reply call, and the slot then asks for a fresh request.
        if (type <= KDiskQueryInfo) {
            Arm(*slot, &reply, id);
        } else {
            const std::vector<uint8_t> input = WithCallId(id, reply);
            uint32_t returned = 0;
            handle_->DeviceIoControl(IOCTL_ICG_ASYNC_REPLY, input.data(), static_cast<uint32_t>(input.size()), nullptr,
                                     0, &returned);
            Arm(*slot, nullptr, 0);
        }
    }
}

}  // namespace cvdrv::testing
