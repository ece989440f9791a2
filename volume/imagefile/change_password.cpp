/*
 * Reads the first 8192 bytes of an image into page-locked memory and decodes the header with the
 * old key into a second locked buffer. When writing, it encodes the header under the new key and
 * writes it over the image's start. File and memory failures go through Fail, which keeps the
 * system error as last error. Of the Image_LoadHeader results, only IMAGE_NO_MATCH is reported as
 * a wrong key.
 */
#include "volume/imagefile/change_password.h"

#include "platform/base/last_error.h"
#include "platform/base/win32_errors.h"
#include "platform/files/share_file.h"
#include "platform/memory/locked_memory.h"
#include "volume/helpers/program_context.h"
#include "volume/image_header.h"

namespace cv::volume {
namespace {

// What is read of an image to decode its header.
constexpr size_t kHeaderBlockRead = 8192;

int Fail(uint32_t error) {
    SetLastError(error);
    return kChangePasswordFailed;
}

// Encodes the header under the new key and writes it over the old block.
int WriteHeader(const files::File& file, const ImageHeader& header, const void* newKey, uint32_t newLength) {
    CLogger& log = ProgramLogger();
    CV_LOG(log, "Start recrypting the image\n");
    uint32_t size = 0;
    // The first call, with a null buffer and size 0, only learns the block length; a length of 0
    // is taken as failure too.
    if (Image_SaveHeader(&header, newKey, newLength, nullptr, &size) != IMAGE_OK || size == 0) {
        return kChangePasswordFailed;
    }
    mem::LockedBuffer block(size);
    if (!block.valid()) return kChangePasswordFailed;
    if (Image_SaveHeader(&header, newKey, newLength, block.data(), &size) != IMAGE_OK) return kChangePasswordFailed;
    size_t done = 0;
    // A short write without an error code is given kWriteFault, so the caller still finds a
    // nonzero last error.
    if (const uint32_t error = file.WriteAt(0, block.data(), size, &done); error != 0 || done != size) {
        return Fail(error != 0 ? error : win32::kWriteFault);
    }
    // The flush puts the new block on stable storage before success is returned.
    if (const uint32_t error = file.FlushData()) return Fail(error);
    return kChangePasswordOk;
}

}  // namespace

int ChangePassword(const std::string& imagePath, const void* oldKey, uint32_t oldLength, const void* newKey,
                   uint32_t newLength, bool write) {
    CLogger& log = ProgramLogger();
    CV_LOG(log, "ChangePassword(): do=%d\n", write ? 1 : 0);
    files::File file;
    const uint32_t access = write ? (files::kRead | files::kWrite) : files::kRead;
    // Writing shares nothing, so an image open elsewhere fails here; a check shares reading only.
    const uint32_t share = write ? files::kShareNone : files::kShareRead;
    if (const uint32_t error = files::File::Open(imagePath, access, share, files::Disposition::kOpenExisting, file)) {
        return Fail(error);
    }
    mem::LockedBuffer block(kHeaderBlockRead);
    if (!block.valid()) return Fail(win32::kNotEnoughMemory);
    size_t done = 0;
    // A file shorter than 8192 bytes gives a short read, reported as end of file.
    if (const uint32_t error = file.ReadAt(0, block.data(), block.size(), &done); error != 0 || done != block.size()) {
        CV_LOG(log, "ReadFile() failed\n");
        return Fail(error != 0 ? error : win32::kHandleEof);
    }
    mem::LockedBuffer header(sizeof(ImageHeader));
    if (!header.valid()) {
        CV_LOG(log, "CSecureMemory() failed\n");
        return Fail(win32::kNotEnoughMemory);
    }
    auto* decoded = reinterpret_cast<ImageHeader*>(header.data());
    if (const int status = Image_LoadHeader(block.data(), uint32_t(block.size()), oldKey, oldLength, decoded)) {
        CV_LOG(log, "Image_LoadHeader() failed: %d\n", status);
        // Only a key mismatch is told apart; every other header result is a general failure.
        return status == IMAGE_NO_MATCH ? kChangePasswordWrongKey : kChangePasswordFailed;
    }
    // In the check form the header was only decoded, and newKey is never read.
    if (!write) return kChangePasswordOk;
    return WriteHeader(file, *decoded, newKey, newLength);
}

}  // namespace cv::volume
