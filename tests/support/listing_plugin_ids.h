/*
 * Four fixed algorithm identifiers, three ciphers and one hash, that differ only in their first
 * field.
 */
#pragma once
// The algorithms of the algorithm list's test plug-ins.
#include "cvcipher/crypt_types.h"

inline constexpr CryptGuid kListCipherShortA = {0x5A000001, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
inline constexpr CryptGuid kListCipherShortB = {0x5B000002, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
inline constexpr CryptGuid kListCipherLong = {0x1C000003, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
inline constexpr CryptGuid kListHash = {0x4A000004, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
