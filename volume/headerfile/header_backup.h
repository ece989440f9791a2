#pragma once
// Header backups: the header block of an image exactly as stored (still
// encrypted under the key valid when it was taken), copied from an image
// file or from a disk mounted now (client/mount/mounted_header.h), kept in a backup file or a token object,
// and written back over the start of an image through the header writer,
// the header it replaces saved beside the image first (replaced_header.h).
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

// Reads a whole backup file, never through a link (681, not read). 13 for a
// file of no backup size (not read).
uint32_t ReadBackupFile(const std::filesystem::path& path, std::vector<uint8_t>& block);

// What became of a restore: done, or why the image was left as it was.
enum class RestoreStatus {
    kRestored,
    kCopyNotAHeader,    // the copy is no header block's size
    kTargetMissing,     // no file at the image's path
    kTargetLink,        // the path names a symbolic link, which is never followed
    kTargetNotImage,    // no regular file, or of a length no image has (not whole 512-byte sectors)
    kTargetTooShort,    // shorter than the copy
    kTargetInUse,       // mounted, or open elsewhere (sharing violation)
    kTargetReadOnly,    // the user may not write it, or its file system is read-only
    kTargetRecrypting,  // half re-encrypted: its data are under two keys
    kOtherImage,        // the copy's first bytes are not the image's (see RestoreImageHeader)
    kNotSaved,          // the header it would replace could not be saved
    kNotWritten,        // the header writer refused or failed: the image keeps its header
};

struct HeaderRestoreResult {
    RestoreStatus status = RestoreStatus::kNotWritten;
    uint32_t error = 0;           // the Win32 error behind it; 0 when restored
    std::filesystem::path saved;  // restored: the file that holds the header it replaced
};

struct RestoreChoices {
    // Write a copy whose first bytes are not the image's (the user says its
    // own header is damaged).
    bool otherImage = false;
};

// Writes a backup over the start of an image file through the header writer.
// Nothing is written unless every check passes, each of them without a key:
// the image is opened for writing without sharing (a mounted image is in
// use), never through a link, must be a regular file of whole 512-byte
// sectors at least as long as the copy, and must not be half re-encrypted.
// The copy's first 64 bytes, the header IV, which a key change keeps and
// every new image and re-encryption draws afresh, must be the image's, or
// those of a header saved beside it by an earlier restore (which that
// restore replaced); otherwise kOtherImage, unless the choices allow it.
// Then the header the copy replaces is saved beside the image in a new file
// (PlannedHeaderSave: created, never over an existing entry, mode 0600,
// synced with its folder) before the writer runs; restoring that file
// undoes the restore. A failure leaves the image byte-identical, and the
// saved file goes again once the image is known to hold its header.
HeaderRestoreResult RestoreImageHeader(const std::filesystem::path& image, std::span<const uint8_t> block,
                                       const RestoreChoices& choices = {});

// The file a restore onto the image would save its header in now:
// "<image>.old-header.bcp", or "<image>.old-header-<n>.bcp" with the first n
// from 2 whose name is free (kept to the image's folder as the path names it).
std::filesystem::path PlannedHeaderSave(const std::filesystem::path& image);

}  // namespace cv::volume
