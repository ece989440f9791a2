#pragma once
// Which clusters of an NTFS volume are in use, read from its device while no
// file system has it mounted (libntfs-3g, read-only). The volume stays open
// while the object lives, so the bitmap is read in parts as asked for and
// never held whole.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <system_error>

extern "C" {
struct cv_ntfs_bitmap;
}

namespace cv {

class NtfsBitmap {
public:
    ~NtfsBitmap();
    NtfsBitmap(const NtfsBitmap&) = delete;
    NtfsBitmap& operator=(const NtfsBitmap&) = delete;

    // EMEDIUMTYPE (and nothing opened) when the device holds no NTFS volume
    // the library can read, else the failure's errno.
    static std::error_code Open(const std::filesystem::path& device, std::unique_ptr<NtfsBitmap>& out);

    uint32_t cluster_size() const { return cluster_size_; }  // bytes
    uint64_t clusters() const { return clusters_; }
    uint64_t bytes() const { return (clusters_ + 7) / 8; }
    // Bytes of the bitmap from `first_byte` on: bit n of byte n / 8 set while
    // its cluster is in use; bits past the last cluster are set. EINVAL for a
    // part beyond the bitmap.
    std::error_code Read(uint64_t first_byte, std::span<uint8_t> out) const;

private:
    NtfsBitmap() = default;
    cv_ntfs_bitmap* bitmap_ = nullptr;
    uint32_t cluster_size_ = 0;
    uint64_t clusters_ = 0;
};

}  // namespace cv
