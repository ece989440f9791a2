#pragma once
// The progress file of a partition being encrypted in place: 48 bytes, the
// first u32 the sectors processed, the second the operation.
#include <cstdint>
#include <string>

inline constexpr uint32_t kProgressFileSize = 48;
inline constexpr uint32_t kOperationEncrypt = 1160;

// The sectors already encrypted by a fresh encryption, or 0xFFFFFFFF (no
// fence) when the file is missing, short or records another operation.
uint32_t ReadProcessedBlocks(const std::string& statusFile);
