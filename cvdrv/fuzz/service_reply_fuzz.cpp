// Replies from the service are untrusted input: whatever their bytes, the
// completion routines must refuse or accept them without reading or writing
// past a buffer. The log formatter gets the same treatment for its formats.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cvdrv/kdisk/kdisk.h"
#include "cvdrv/log/log_format.h"

using namespace cv::kernel;
using namespace cvdrv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t* reply = data + 1;
    const uint32_t length = static_cast<uint32_t>(size - 1);
    // A 512-byte disk request; the first byte picks the reply's kind.
    auto disk = Request::Transfer(data[0] & 1 ? MajorFunction::Write : MajorFunction::Read, 4096, 512, Requester{});
    disk->DriverContext()[kKDiskContextPieceOffset] = 4096;
    disk->DriverContext()[kKDiskContextPieceLength] = 512;
    if (data[0] & 1) {
        // Only a full confirmation could chain; without a gateway that chain fails cleanly.
        KDisk_WriteSectorsComplete(disk.get(), data[0] & 2, reply, length);
    } else {
        KDisk_ReadSectorsComplete(disk.get(), data[0] & 2, reply, length);
    }
    const LogArg args[] = {int32_t{-1}, uint64_t{7}, "text", u"wide", static_cast<const void*>(data)};
    FormatLogMessage(std::string_view(reinterpret_cast<const char*>(reply), length), args);
    return 0;
}
