#pragma once
// The images the re-encryption benchmarks work on: a header under a key,
// then a data area written out whole (no holes), on a folder on a disk.
#include <linux/magic.h>
#include <sys/statfs.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <span>
#include <vector>

#include "cvcipher/crypt_types.h"
#include "platform/files/share_file.h"
#include "volume/image_header.h"

namespace cv::bench {

// False, said on stderr, for a tmpfs folder or a missing one: figures of
// a disk benchmark mean nothing there.
inline bool IsFolderOnDisk(const std::filesystem::path& folder, const char* program) {
    struct statfs info {};
    if (::statfs(folder.c_str(), &info) == 0 && info.f_type != TMPFS_MAGIC && info.f_type != RAMFS_MAGIC) return true;
    std::fprintf(stderr, "%s: %s is no folder on a disk (tmpfs or missing): give one as the argument\n", program,
                 folder.c_str());
    return false;
}

struct ImageAlgorithms {
    CryptGuid key;
    CryptGuid hash;
    CryptGuid data;
};

// A new image of `volumeBytes` at `path` (replacing any file there); its
// data area filled piece by piece by `fill` (pieces of 16 MiB). Its whole
// size in imageBytes.
inline bool MakeRecryptImage(const std::filesystem::path& path, uint64_t volumeBytes, std::span<const uint8_t> key,
                             const ImageAlgorithms& algorithms, const std::function<void(std::span<uint8_t>)>& fill,
                             uint64_t& imageBytes) {
    ImageHeader header{};
    if (Image_CreateHeader(algorithms.key, algorithms.hash, algorithms.data, volumeBytes, 512, &header) != IMAGE_OK) {
        return false;
    }
    uint32_t size = 0;
    if (Image_SaveHeader(&header, key.data(), uint32_t(key.size()), nullptr, &size) != IMAGE_OK) return false;
    std::vector<uint8_t> block(size);
    if (Image_SaveHeader(&header, key.data(), uint32_t(key.size()), block.data(), &size) != IMAGE_OK) return false;
    std::filesystem::remove(path);
    files::File file;
    if (files::File::Open(path, files::kRead | files::kWrite, files::kShareNone, files::Disposition::kCreateNew, file,
                          0600) != 0 ||
        file.WriteAt(0, block.data(), block.size(), nullptr) != 0) {
        return false;
    }
    constexpr uint64_t kPiece = 16u << 20;
    std::vector<uint8_t> piece;
    for (uint64_t at = 0; at < volumeBytes; at += kPiece) {
        piece.resize(size_t(std::min(kPiece, volumeBytes - at)));
        fill(piece);
        if (file.WriteAt(size + at, piece.data(), piece.size(), nullptr) != 0) return false;
    }
    imageBytes = size + volumeBytes;
    return file.Flush() == 0;
}

}  // namespace cv::bench
