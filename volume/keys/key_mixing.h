#pragma once
// The byte operations of the key objects: filling a buffer by repeating a
// shorter one, folding one buffer into another, and hashing a key mixed with
// a random block.
#include <cstdint>

#include "cvcipher/crypt_types.h"

namespace cv::volume {

// Fills `out` (outSize bytes) with whole copies of `in`, then its first bytes
// for the remainder. Nothing happens when inSize is 0.
void StretchBytes(const void* in, uint32_t inSize, void* out, uint32_t outSize);

// buffer[i] ^= other[i mod otherSize] for every i below size; nothing
// happens when either is empty.
void XorCyclic(uint8_t* buffer, uint32_t size, const uint8_t* other, uint32_t otherSize);

// The hash `hash` of the longer of key and random (the random block when
// they are equally long) with the other XORed into it cyclically, in
// page-locked memory. `out` takes the value (at most 32 bytes) and
// `outSize` its length. 0, or 1 when it cannot be made (logged). `self`
// only names the caller in the log.
uint32_t HashMixed(const void* self, const CryptGuid& hash, const void* key, uint32_t keySize, const void* random,
                   uint32_t randomSize, void* out, uint32_t* outSize);

}  // namespace cv::volume
