#pragma once
// A long run of sectors encrypted or decrypted on several cores at once: the
// run is cut into parts, and helper threads take parts beside the caller,
// each with a context of the disk's pool that was free at the start. When no
// context is free (other transfers use them all) the caller does it alone, as
// before: a transfer never waits for a second context.
#include <cstdint>
#include <functional>

#include "cvguard/disk/cipher_pool.h"

// Parts are at least this long: shorter ones cost more to hand over than
// they save.
inline constexpr uint32_t kMinSplitPartBytes = 32 * 1024;

// The work on sectors [first, first + count) of the run with `context`; 0 or
// a failure code.
using SectorPartWork = std::function<int(ImageCryptContext* context, uint32_t first, uint32_t count)>;

// Runs `work` over sectors [0, count) of `sectorSize` bytes, the caller with
// its own `mine`; the first failure code of a part, or 0 when all succeeded.
int RunSectorParts(CipherPool& pool, ImageCryptContext* mine, uint32_t sectorSize, uint32_t count,
                   const SectorPartWork& work);
