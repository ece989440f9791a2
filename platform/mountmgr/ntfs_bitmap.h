#pragma once
// Which clusters of an NTFS volume are in use, read from its device while no
// file system has it mounted (libntfs-3g, read-only).
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <vector>

namespace cv {

struct ClusterBitmap {
    uint32_t cluster_size = 0;  // bytes
    uint64_t clusters = 0;
    // Bit n (byte n / 8, bit n % 8) set: cluster n is in use. Bits past the
    // last cluster are set.
    std::vector<uint8_t> bits;
};

// EMEDIUMTYPE (and nothing read) when the device holds no NTFS volume the
// library can read, else the failure's errno.
std::error_code ReadNtfsBitmap(const std::filesystem::path& device, ClusterBitmap& out);

}  // namespace cv
