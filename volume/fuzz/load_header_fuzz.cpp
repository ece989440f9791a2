// Image_LoadHeader on arbitrary blocks: whatever the block holds, the reader
// stays inside it. The seeds are valid headers under the targets' password,
// so mutations reach the key fields as well as the probe.
#include <stdlib.h>

#include <cstdint>
#include <cstring>

#include "volume/fuzz/fuzz_headers.h"
#include "volume/image_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace cv::volume::fuzz;
    static const bool ready = StartCipherHost();
    if (!ready || size > UINT32_MAX) return 0;
    // An exact-size copy, so a read past the end is caught by the sanitizer.
    auto* block = static_cast<uint8_t*>(malloc(size == 0 ? 1 : size));
    if (size != 0) std::memcpy(block, data, size);
    ImageHeader header{};
    Image_LoadHeader(block, static_cast<uint32_t>(size), kPassword, sizeof(kPassword) - 1, &header);
    free(block);
    return 0;
}
