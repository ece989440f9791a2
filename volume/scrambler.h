#pragma once
// The scrambler passes over one sector, with a running sum so each word costs
// a constant number of additions.
#include <cstdint>

namespace cv::volume {

// Scrambles the words of a sector in ascending order (encryption side).
void ScrambleSector(uint8_t* sector, uint32_t words, const uint8_t* scramblerIV, uint32_t n, uint32_t sectorNumber);
// Undoes ScrambleSector, in descending order (decryption side).
void UnscrambleSector(uint8_t* sector, uint32_t words, const uint8_t* scramblerIV, uint32_t n, uint32_t sectorNumber);

}  // namespace cv::volume
