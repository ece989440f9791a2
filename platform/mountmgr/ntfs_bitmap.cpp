/*
 * Owns an opened NTFS cluster bitmap through the C reader: Open fills a new object's handle,
 * cluster size and count, Read forwards byte ranges, and the destructor closes the volume. Every
 * call into the library holds one process-wide mutex.
 */
#include "platform/mountmgr/ntfs_bitmap.h"

#include <cerrno>
#include <mutex>

#include "platform/mountmgr/ntfs_bitmap_reader.h"

namespace cv {
namespace {

// The library keeps process-wide state (its log handler, its caches).
std::mutex& Library() {
    static std::mutex library;
    return library;
}

std::error_code Error(int error) { return std::error_code(error, std::system_category()); }

}  // namespace

NtfsBitmap::~NtfsBitmap() {
    std::lock_guard held(Library());
    cv_ntfs_bitmap_close(bitmap_);
}

std::error_code NtfsBitmap::Open(const std::filesystem::path& device, std::unique_ptr<NtfsBitmap>& out) {
    std::unique_ptr<NtfsBitmap> bitmap(new NtfsBitmap());
    std::lock_guard held(Library());
    int error = cv_ntfs_bitmap_open(device.c_str(), &bitmap->bitmap_, &bitmap->cluster_size_, &bitmap->clusters_);
    // ntfs_mount reports a device without NTFS as EINVAL.
    if (error == EINVAL) error = EMEDIUMTYPE;
    // On failure the new object is freed here as bitmap goes out of scope, and out is left as it
    // was.
    if (error != 0) return Error(error);
    out = std::move(bitmap);
    return {};
}

std::error_code NtfsBitmap::Read(uint64_t first_byte, std::span<uint8_t> out) const {
    std::lock_guard held(Library());
    const int error = cv_ntfs_bitmap_read(bitmap_, first_byte, out.size(), out.data());
    return error != 0 ? Error(error) : std::error_code();
}

}  // namespace cv
