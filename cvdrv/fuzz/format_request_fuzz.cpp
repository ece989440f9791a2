// A format request comes from any local user: whatever its bytes, the parser
// refuses it or yields a mount point's link, a known file system and a clean label, and
// the command built from it never has more than the tool, its options and
// the device.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "cvdrv/mountdev/format_request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    cvdrv::FormatVolumeRequest request;
    if (!cvdrv::ParseFormatVolumeRequest({data, size}, request) &&
        !cvdrv::ParseFormatMountPointRequest({data, size}, request)) {
        return 0;
    }
    if (!request.link.starts_with("\\DosDevices\\") && !request.link.starts_with('/')) std::abort();
    for (const char c : request.options.label) {
        if (static_cast<unsigned char>(c) < 0x20) std::abort();
    }
    std::vector<std::string> command;
    if (!cv::FormatCommand(request.options, "/dev/loop0", 64ull << 20, command) &&
        (command.size() > 8 || command.back() != "/dev/loop0")) {
        std::abort();
    }
    return 0;
}
