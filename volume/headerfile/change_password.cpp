/*
 * Tests or changes the key of an image file. ChangePassword opens the image and refuses to write
 * while a re-encryption is under way. It then reads a fixed 8192-byte start through the
 * journal-aware block reader and decodes it with the old key into locked memory through
 * DecodeHeader. To write, EncodeHeader calls Image_SaveHeader twice, once for the length and once
 * for the data, under the new key. RewriteImageHeaderBlock then writes the result and accepts it
 * only when the written block decodes with the new key. Failures set the last error through
 * Failed; a wrong old key returns its own result without setting one.
 */
#include "volume/headerfile/change_password.h"

#include <span>
#include <vector>

#include "platform/base/last_error.h"
#include "platform/base/win32_errors.h"
#include "platform/files/share_file.h"
#include "platform/memory/locked_memory.h"
#include "volume/headerfile/header_block_read.h"
#include "volume/headerfile/header_block_write.h"
#include "volume/helpers/program_context.h"
#include "volume/image_header.h"
#include "volume/recrypt/recrypt_state.h"

namespace cv::volume {
namespace {

CLogger& Log() { return ProgramLogger(); }

// Records the Win32 error for GetLastError and turns it into the generic failure result.
int Failed(uint32_t error) {
    SetLastError(error);
    return kChangePasswordFailed;
}

// The block of the header under the new key material (what is stored is
// encrypted); empty on failure.
std::vector<uint8_t> EncodeHeader(const ImageHeader& header, const void* key, uint32_t length) {
    uint32_t size = 0;
    // The first call, with a null buffer and size 0, only asks for the block length; a zero length
    // would leave nothing to write.
    if (Image_SaveHeader(&header, key, length, nullptr, &size) != IMAGE_OK || size == 0) return {};
    std::vector<uint8_t> block(size);
    if (Image_SaveHeader(&header, key, length, block.data(), &size) != IMAGE_OK) return {};
    return block;
}

// The header of the block under the key, into `headerMemory` (locked, the
// size of a header); a ChangePasswordResult.
int DecodeHeader(std::span<const uint8_t> block, const void* key, uint32_t length, mem::LockedBuffer& headerMemory) {
    // A locked buffer that could not be allocated is reported as out of memory.
    if (!headerMemory.valid()) {
        CV_LOG(Log(), "CSecureMemory() failed\n");
        return Failed(win32::kNotEnoughMemory);
    }
    auto* header = reinterpret_cast<ImageHeader*>(headerMemory.data());
    if (const int loaded = Image_LoadHeader(block.data(), uint32_t(block.size()), key, length, header);
        loaded != IMAGE_OK) {
        CV_LOG(Log(), "Image_LoadHeader() failed: %d\n", loaded);
        // Only IMAGE_NO_MATCH means the key is wrong; any other load failure means the bytes are
        // not a header and is reported as invalid data.
        if (loaded == IMAGE_NO_MATCH) return kChangePasswordWrongKey;
        return Failed(win32::kInvalidData);
    }
    return kChangePasswordOk;
}

}  // namespace

int TestKeyOnHeaderBlock(std::span<const uint8_t> block, const void* key, uint32_t length) {
    mem::LockedBuffer headerMemory(sizeof(ImageHeader));
    return DecodeHeader(block, key, length, headerMemory);
}

int ChangePassword(const std::string& imagePath, const void* oldKey, uint32_t oldLength, const void* newKey,
                   uint32_t newLength, bool write) {
    CV_LOG(Log(), "ChangePassword(): do=%d\n", write ? 1 : 0);
    if (imagePath.empty()) return Failed(win32::kInvalidParameter);
    files::File image;
    const uint32_t access = write ? (files::kRead | files::kWrite) : files::kRead;
    const uint32_t share = write ? files::kShareNone : files::kShareRead;
    if (const uint32_t error = files::File::Open(imagePath, access, share, files::Disposition::kOpenExisting, image);
        error != win32::kSuccess) {
        CV_LOG(Log(), "CreateFile() failed\n");
        return Failed(error);
    }
    // A key change half way through a re-encryption would be undone by the
    // new header waiting in the state file.
    if (write && IsRecryptionUnderWay(image.fd())) {
        CV_LOG(Log(), "Image is being re-encrypted: key not changed\n");
        return Failed(win32::kBusy);
    }
    std::vector<uint8_t> block(kChangePasswordReadSize);
    size_t done = 0;
    const uint32_t readError = ReadImageHeaderBlock(image, block.data(), block.size(), &done);
    // The read must fill all 8192 bytes; a shorter image fails as end-of-file even when its header
    // is shorter.
    if (readError != win32::kSuccess || done != block.size()) {
        CV_LOG(Log(), "ReadFile() failed\n");
        return Failed(readError != win32::kSuccess ? readError : win32::kHandleEof);
    }
    mem::LockedBuffer headerMemory(sizeof(ImageHeader));
    if (const int decoded = DecodeHeader(block, oldKey, oldLength, headerMemory); decoded != kChangePasswordOk) {
        return decoded;
    }
    // The test-only form stops here, and the new key is never used.
    if (!write) return kChangePasswordOk;
    const auto& header = *reinterpret_cast<const ImageHeader*>(headerMemory.data());

    CV_LOG(Log(), "Start recrypting the image\n");
    const std::vector<uint8_t> newBlock = EncodeHeader(header, newKey, newLength);
    // An encoding failure is reported before anything has been written, so the image keeps its
    // header.
    if (newBlock.empty()) return Failed(win32::kInvalidData);
    // The rewrite counts only once the block on the image opens with the new key.
    const auto opensWithNewKey = [&](std::span<const uint8_t> written) {
        // The check decodes into its own locked buffer, so the header in headerMemory is not
        // overwritten.
        mem::LockedBuffer check(sizeof(ImageHeader));
        return check.valid() && Image_LoadHeader(written.data(), uint32_t(written.size()), newKey, newLength,
                                                 reinterpret_cast<ImageHeader*>(check.data())) == IMAGE_OK;
    };
    if (const uint32_t error = RewriteImageHeaderBlock(image, newBlock, opensWithNewKey); error != win32::kSuccess) {
        return Failed(error);
    }
    return kChangePasswordOk;
}

}  // namespace cv::volume
