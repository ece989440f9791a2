// The re-encryption state file's reader. The first input byte picks the
// image's header length (a multiple of 512 up to 8192) and the next four the
// sectors of its data area; the rest is the state file. A state the reader
// takes must have exactly the header's length, a count within the total,
// and encode back to the very bytes read.
#include <cstdint>
#include <cstring>
#include <span>

#include "volume/recrypt/recrypt_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    const size_t headerLength = size_t(data[0] % 17) * 512;
    uint32_t total = 0;
    std::memcpy(&total, data + 1, sizeof total);
    const std::span<const uint8_t> file(data + 5, size - 5);
    const auto state = cv::volume::ParseRecryptState(file, headerLength, total);
    if (!state) return 0;
    if (state->block.size() != headerLength || state->count > total) __builtin_trap();
    const auto encoded = cv::volume::EncodeRecryptState(state->count, state->block);
    if (encoded.size() != file.size() || !std::equal(encoded.begin(), encoded.end(), file.begin())) __builtin_trap();
    return 0;
}
