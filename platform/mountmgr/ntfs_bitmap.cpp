#include "platform/mountmgr/ntfs_bitmap.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "platform/mountmgr/ntfs_bitmap_reader.h"

namespace cv {

std::error_code ReadNtfsBitmap(const std::filesystem::path& device, ClusterBitmap& out) {
    // The library keeps process-wide state (its log handler, its caches).
    static std::mutex library;
    std::lock_guard held(library);
    uint32_t clusterSize = 0;
    uint64_t clusters = 0;
    uint8_t* bits = nullptr;
    size_t length = 0;
    int error = cv_read_ntfs_bitmap(device.c_str(), &clusterSize, &clusters, &bits, &length);
    // ntfs_mount reports a device without NTFS as EINVAL.
    if (error == EINVAL) error = EMEDIUMTYPE;
    if (error != 0) return std::error_code(error, std::system_category());
    out.cluster_size = clusterSize;
    out.clusters = clusters;
    out.bits.assign(bits, bits + length);
    std::free(bits);
    return {};
}

}  // namespace cv
