// A frame of several calls comes from a client of the driver host, any user:
// whatever its bytes, splitting it never reads past the frame, and the calls
// it finds lie inside it, one after another, the last one ending it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/devio/wire_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace wire = cv::devio::wire;
    // An exact-size copy, so a read past the end is caught by the sanitizer.
    const std::vector<uint8_t> body(data, data + size);
    std::array<wire::CallSpan, wire::kMaxCallsPerFrame> calls;
    size_t count = 0;
    if (!wire::SplitCalls(body, calls, count)) return 0;
    size_t end = 1;
    for (size_t i = 0; i < count; ++i) {
        const wire::CallSpan call = calls[i];
        if (call.at != end + sizeof(uint32_t) || call.length == 0 || call.at + call.length > body.size() ||
            !wire::IsControl(body[call.at])) {
            std::abort();
        }
        end = call.at + call.length;
    }
    if (count < 2 || count > wire::kMaxCallsPerFrame || end != body.size()) std::abort();
    return 0;
}
