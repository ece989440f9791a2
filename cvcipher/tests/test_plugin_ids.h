#pragma once
// Identities of the host tests' plug-ins and algorithms.
#include "cvcipher/crypt_types.h"

inline constexpr CryptGuid kTestPluginA = {0xA0000001, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 0xA}};
inline constexpr CryptGuid kTestPluginB = {0xB0000001, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 0xB}};
inline constexpr CryptGuid kTestAlgoX = {0x0000000A, 0x3333, 0x4444, {8, 7, 6, 5, 4, 3, 2, 1}};
inline constexpr CryptGuid kTestAlgoShared = {0x0000005A, 0x3333, 0x4444, {8, 7, 6, 5, 4, 3, 2, 1}};
inline constexpr CryptGuid kTestAlgoZ = {0x0000000F, 0x3333, 0x4444, {8, 7, 6, 5, 4, 3, 2, 1}};
inline constexpr CryptGuid kTestAlgoUnknown = {0xDEADBEEF, 0x3333, 0x4444, {8, 7, 6, 5, 4, 3, 2, 1}};
inline constexpr uint32_t kTestIvSize = 16;
// The wide variant's cipher: a key, block and IV as long as a header holds,
// so that the header block outgrows 512 bytes.
inline constexpr CryptGuid kTestPluginWide = {0xC0000001, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 0xC}};
inline constexpr CryptGuid kTestAlgoWide = {0x000000C0, 0x3333, 0x4444, {8, 7, 6, 5, 4, 3, 2, 1}};
inline constexpr uint32_t kTestWideKeySize = 256;
inline constexpr uint32_t kTestWideBlockSize = 64;
