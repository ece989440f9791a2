// Replies from the service are untrusted input: whatever their bytes, the
// driver must refuse or accept them without reading or writing past a buffer.
// The first input byte picks the request the reply answers (its low three
// bits: mount image, mount partition, unmount, query, read, write, back up)
// and whether the service abandons the call instead (its top bit); the rest
// is the reply, which takes the driver's whole road through the gateway. The
// log formatter gets the reply bytes as a format too.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "cvdrv/fuzz/reply_road.h"
#include "cvdrv/log/log_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace cvdrv;
    static fuzz::ReplyRoad road;
    if (size == 0) return 0;
    // An exact-size copy, so a read past the end is caught by the sanitizer.
    const std::vector<uint8_t> reply(data + 1, data + size);
    road.Send((data[0] & 7) % 7, reply, (data[0] & 0x80) != 0);
    const LogArg args[] = {int32_t{-1}, uint64_t{7}, "text", u"wide", static_cast<const void*>(data)};
    FormatLogMessage(std::string_view(reinterpret_cast<const char*>(reply.data()), reply.size()), args);
    return 0;
}
