#pragma once
// Header backups: the header block of an image exactly as stored (still
// encrypted under the key valid when it was taken), copied from an image
// file or from a disk mounted now (client/mount/mounted_header.h), kept in a backup file or a token object,
// and written back over the start of an image through the header writer.
//
// Only a block of a header block's length (IsHeaderBlockLength: a multiple of
// 512 from 512 to 8192 bytes) counts as a backup: every other size is refused
// before anything changes.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "volume/headerfile/header_journal.h"

namespace cv::volume {

// A header read starts with this buffer and doubles it up to the limit.
inline constexpr size_t kFirstHeaderRead = 1024;
inline constexpr size_t kHeaderReadLimit = 64 * 1024;

// The header block of an image file, its length as the header decoded with
// the key material records it. The image is opened for reading, others may
// read. A Win32 error: 13 when the key does not open the header or its length
// is no backup size, 38 for a file too short.
uint32_t CopyImageFileHeader(const std::filesystem::path& image, const void* key, uint32_t keyLength,
                             std::vector<uint8_t>& block);

// Writes the block to a backup file: created with mode 0600, or an existing
// one set to 0600 before it is emptied and written; synced. The file's folder
// becomes the last backup folder. A Win32 error; a file that cannot be set
// to 0600 keeps its contents.
uint32_t WriteBackupFile(const std::filesystem::path& path, std::span<const uint8_t> block);

// Reads a whole backup file. 13 for a file of no backup size (not read).
uint32_t ReadBackupFile(const std::filesystem::path& path, std::vector<uint8_t>& block);

// Writes a backup over the start of an image file through the header writer
// (the image opened for writing without sharing, so a mounted image is
// refused with 32). The image stays byte-identical on every refusal.
uint32_t RestoreImageHeader(const std::filesystem::path& image, std::span<const uint8_t> block);

}  // namespace cv::volume
