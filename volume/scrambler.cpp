#include "volume/scrambler.h"

#include <cstring>

#include "volume/image_crypt.h"

namespace cv::volume {
namespace {

// Words are little-endian and the caller's buffer need not be aligned.
inline uint32_t Word(const uint8_t* bytes, uint32_t index) {
    uint32_t value;
    std::memcpy(&value, bytes + size_t{index} * 4, 4);
    return value;
}
inline void SetWord(uint8_t* bytes, uint32_t index, uint32_t value) {
    std::memcpy(bytes + size_t{index} * 4, &value, 4);
}

// X(p): word p of the sector, or for p < 0 one of the n scrambler words before it.
inline uint32_t Before(const uint8_t* sector, const uint8_t* scramblerIV, uint32_t n, int64_t p) {
    return p >= 0 ? Word(sector, static_cast<uint32_t>(p)) : Word(scramblerIV, static_cast<uint32_t>(n + p));
}

}  // namespace

void ScrambleSector(uint8_t* sector, uint32_t words, const uint8_t* scramblerIV, uint32_t n, uint32_t sectorNumber) {
    uint32_t sum = 0;  // X(j-1) + ... + X(j-n)
    for (uint32_t k = 0; k < n; ++k) sum += Word(scramblerIV, k);
    for (uint32_t j = 0; j < words; ++j) {
        uint32_t scrambled = Word(sector, j) ^ (j == 0 ? sum + sectorNumber : sum);
        SetWord(sector, j, scrambled);
        if (n > 0) sum += scrambled - Before(sector, scramblerIV, n, int64_t{j} - n);
    }
}

void UnscrambleSector(uint8_t* sector, uint32_t words, const uint8_t* scramblerIV, uint32_t n, uint32_t sectorNumber) {
    if (words == 0) return;
    // The words before j are still scrambled while j runs down, so each term
    // equals the one used when scrambling.
    uint32_t sum = 0;
    for (uint32_t k = 1; k <= n; ++k) sum += Before(sector, scramblerIV, n, int64_t{words} - 1 - k);
    for (uint32_t j = words; j-- > 0;) {
        SetWord(sector, j, Word(sector, j) ^ (j == 0 ? sum + sectorNumber : sum));
        if (n > 0 && j > 0) {
            sum += Before(sector, scramblerIV, n, int64_t{j} - 1 - n) - Before(sector, scramblerIV, n, int64_t{j} - 1);
        }
    }
}

}  // namespace cv::volume

IMAGE_API uint32_t Image_ScramblerSum(const uint32_t* sectorWords, const uint32_t* scramblerWords, uint32_t n,
                                      uint32_t j, uint32_t sectorNumber) {
    uint32_t sum = j == 0 ? sectorNumber : 0;
    for (uint32_t k = 1; k <= n; ++k) {
        int64_t p = int64_t{j} - k;
        sum += p >= 0 ? sectorWords[p] : scramblerWords[n + p];
    }
    return sum;
}
