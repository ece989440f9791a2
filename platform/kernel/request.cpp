/*
 * Builds I/O requests and carries them through completion and cancellation. The factories shape
 * the buffers. Device-control input goes into a system buffer; METHOD_BUFFERED puts the output
 * there too, while other methods get a separate zeroed vector. Reads and writes get an owned array
 * or the caller's span. Complete records status and Information only on its first call, clears the
 * cancel routine under cancelLock_, and then runs the completion routine. Cancel takes the routine
 * under the same lock, so whichever of the two takes it first decides whether it runs.
 */
#include "platform/kernel/request.h"

#include <algorithm>
#include <cstring>

#include "platform/kernel/control_code.h"
#include "platform/memory/locked_memory.h"

namespace cv::kernel {

bool Requester::InGroup(uint32_t group) const {
    // groups may be null, in which case only the primary gid counts.
    return gid == group || (groups && std::find(groups->begin(), groups->end(), group) != groups->end());
}

std::shared_ptr<Request> Request::DeviceControl(uint32_t code, std::span<const uint8_t> input, uint32_t outputLength,
                                                const Requester& requester, const void* fileObject) {
    return DeviceControl(code, ByteBuffer(input.begin(), input.end()), 0, outputLength, requester, fileObject);
}

std::shared_ptr<Request> Request::DeviceControl(uint32_t code, ByteBuffer&& frame, size_t inputOffset,
                                                uint32_t outputLength, const Requester& requester,
                                                const void* fileObject) {
    std::shared_ptr<Request> request(new Request(MajorFunction::DeviceControl, requester, fileObject));
    // An offset past the end clamps the input length to zero. For a 10-byte frame, offset 4 gives
    // 6 bytes of input and offset 12 gives 0.
    const size_t inputLength = frame.size() - std::min(inputOffset, frame.size());
    request->controlCode_ = code;
    request->inputLength_ = static_cast<uint32_t>(inputLength);
    request->outputLength_ = outputLength;
    request->system_ = std::move(frame);
    // This equals inputOffset when it is in range. With no input it equals the frame size, so
    // SystemBuffer() returns null unless buffered output grows the buffer.
    request->systemOffset_ = request->system_.size() - inputLength;
    if (ControlCodeMethod(code) == kMethodBuffered) {
        // The output part past the input starts zeroed.
        request->system_.resize(request->systemOffset_ + std::max<size_t>(inputLength, outputLength), 0);
    } else {
        request->mapped_.assign(outputLength, 0);
    }
    return request;
}

std::shared_ptr<Request> Request::Transfer(MajorFunction readOrWrite, uint64_t byteOffset, uint32_t length,
                                           const Requester& requester, const void* fileObject) {
    // The empty span leaves external_ null, so the owned array set below is the only data buffer.
    std::shared_ptr<Request> request = Transfer(readOrWrite, byteOffset, std::span<uint8_t>(), requester, fileObject);
    request->length_ = length;
    // Sector data, not key material: neither zeroed nor wiped, as each costs
    // as much as the copy that fills it.
    if (length != 0) request->transfer_.reset(new uint8_t[length]);
    return request;
}

std::shared_ptr<Request> Request::Transfer(MajorFunction readOrWrite, uint64_t byteOffset, std::span<uint8_t> data,
                                           const Requester& requester, const void* fileObject) {
    std::shared_ptr<Request> request(new Request(readOrWrite, requester, fileObject));
    request->byteOffset_ = byteOffset;
    request->length_ = static_cast<uint32_t>(data.size());
    // An empty span keeps external_ null, so MappedBuffer() returns null rather than a zero-length
    // pointer.
    if (!data.empty()) request->external_ = data.data();
    return request;
}

std::shared_ptr<Request> Request::Plain(MajorFunction major, const Requester& requester, const void* fileObject) {
    return std::shared_ptr<Request>(new Request(major, requester, fileObject));
}

Request::~Request() {
    // Wiping covers the whole adopted frame, including the bytes before the input offset.
    cv::mem::SecureWipe(system_.data(), system_.size());
    cv::mem::SecureWipe(mapped_.data(), mapped_.size());
}

uint8_t* Request::OutputBuffer() {
    if (outputLength_ == 0) {
        return nullptr;
    }
    // For METHOD_BUFFERED, output starts where the input did and overwrites it.
    return ControlCodeMethod(controlCode_) == kMethodBuffered ? system_.data() + systemOffset_ : mapped_.data();
}

// Keeps whatever SetStatus and SetInformation stored.
void Request::Complete(int) {
    // exchange lets only the first caller through, even when calls race.
    if (!completed_.exchange(true)) {
        RunCompletion();
    }
}

void Request::Complete(NTSTATUS status, uint64_t information, int) {
    // A second completion would hand the caller a stale answer: only the first counts.
    if (!completed_.exchange(true)) {
        status_ = status;
        information_ = information;
        RunCompletion();
    }
}

void Request::RunCompletion() {
    {
        std::lock_guard held(cancelLock_);
        cancelRoutine_ = nullptr;
    }
    // Last: the routine may drop the final reference to this request.
    CompletionRoutine routine = std::move(completion_);
    if (routine) {
        routine(*this);
    }
}

std::span<const uint8_t> Request::ReturnedOutput() {
    const uint8_t* output = OutputBuffer();
    // Nothing is handed back before completion.
    if (output == nullptr || !completed_.load()) {
        return {};
    }
    // Information is capped at the output length: Information 100 with a 64-byte output returns 64
    // bytes.
    return {output, static_cast<size_t>(std::min<uint64_t>(information_, outputLength_))};
}

Request::CancelRoutine Request::SetCancelRoutine(CancelRoutine routine) {
    std::lock_guard held(cancelLock_);
    std::swap(routine, cancelRoutine_);
    // The swap returns the old routine, which is empty once a cancel or completion has taken it.
    return routine;
}

void Request::Cancel() {
    CancelRoutine routine;
    {
        std::lock_guard held(cancelLock_);
        cancelled_ = true;
        // The routine is taken under the lock but run outside it, so it can call Complete or
        // SetCancelRoutine without blocking on the non-recursive cancelLock_.
        std::swap(routine, cancelRoutine_);
    }
    if (routine) {
        routine(*this);
    }
}

bool Request::IsCancelled() const {
    std::lock_guard held(cancelLock_);
    return cancelled_;
}

}  // namespace cv::kernel
