// The header decoder's field checks at thousands of inputs a second. An input
// is a header block with its body in the clear, after one byte that picks the
// cipher and hash pair: the target encrypts the body under the password as
// the writer would and decodes the block with that pair, skipping the probe's
// trial of every pair. So every decoded field (algorithms, lengths, offsets,
// header length) is the fuzzer's to choose.
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <iterator>

#include "volume/fuzz/fuzz_headers.h"
#include "volume/header_reader.h"
#include "volume/tests/plain_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace cv::volume;
    using namespace cv::volume::fuzz;
    static const bool ready = StartCipherHost();
    if (!ready || size == 0 || size - 1 > UINT32_MAX) return 0;
    const HeaderPair& pair = kHeaderPairs[data[0] % std::size(kHeaderPairs)];
    const KeyMaterial material{kPassword, sizeof(kPassword) - 1};
    const size_t length = size - 1;
    // Exact-size copies, so a read past the end is caught by the sanitizer.
    auto* block = static_cast<uint8_t*>(malloc(length == 0 ? 1 : length));
    auto* work = static_cast<uint8_t*>(malloc(length == 0 ? 1 : length));
    if (length != 0) std::memcpy(block, data + 1, length);
    // A block too short for its body stays as it is, and the decoder refuses it.
    testing::CryptBody(block, length, pair.cipher, pair.hash, material, Direction::Encrypt);
    ImageHeader header{};
    try {
        Image_DecryptHeader(block, static_cast<uint32_t>(length), work, material, pair.cipher, pair.hash, header);
    } catch (const HeaderError&) {
        // A refused block: the status is the decoder's answer.
    }
    free(work);
    free(block);
    return 0;
}
