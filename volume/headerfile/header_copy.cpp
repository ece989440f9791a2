// Copying an image's header block for a backup from the image file, its
// length found by decoding the header.
#include "platform/base/last_error.h"
#include "platform/base/win32_errors.h"
#include "platform/files/share_file.h"
#include "platform/memory/locked_memory.h"
#include "volume/headerfile/header_backup.h"
#include "volume/headerfile/header_block_read.h"
#include "volume/helpers/program_context.h"
#include "volume/image_header.h"

namespace cv::volume {
namespace {

CLogger& Log() { return ProgramLogger(); }

// Reads `size` bytes from the start of the image; 38 for a short read.
uint32_t ReadStart(const files::File& image, std::vector<uint8_t>& bytes, size_t size) {
    bytes.assign(size, 0);
    size_t done = 0;
    const uint32_t error = ReadImageHeaderBlock(image, bytes.data(), size, &done);
    if (error != win32::kSuccess) return error;
    return done == size ? win32::kSuccess : win32::kHandleEof;
}

// The header length recorded in the header, read in growing blocks until the
// key decodes it; 0 with the error set otherwise.
size_t RecordedHeaderLength(const files::File& image, const void* key, uint32_t keyLength, uint32_t& error) {
    mem::LockedBuffer memory(sizeof(ImageHeader));
    if (!memory.valid()) {
        error = win32::kNotEnoughMemory;
        return 0;
    }
    auto* header = reinterpret_cast<ImageHeader*>(memory.data());
    std::vector<uint8_t> bytes;
    for (size_t size = kFirstHeaderRead; size <= kHeaderReadLimit; size *= 2) {
        if (error = ReadStart(image, bytes, size); error != win32::kSuccess) return 0;
        const int loaded = Image_LoadHeader(bytes.data(), uint32_t(size), key, keyLength, header);
        if (loaded == IMAGE_INCOMPLETE) continue;
        if (loaded != IMAGE_OK || !IsHeaderBlockLength(header->HeaderLength)) break;
        return header->HeaderLength;
    }
    error = win32::kInvalidData;
    return 0;
}

}  // namespace

uint32_t CopyImageFileHeader(const std::filesystem::path& image, const void* key, uint32_t keyLength,
                             std::vector<uint8_t>& block) {
    block.clear();
    files::File file;
    uint32_t error = files::File::Open(image, files::kRead, files::kShareRead, files::Disposition::kOpenExisting, file);
    if (error != win32::kSuccess) return error;
    const size_t length = RecordedHeaderLength(file, key, keyLength, error);
    if (length == 0) {
        CV_LOG(Log(), "Failed to get header size\n");
        return error;
    }
    if (error = ReadStart(file, block, length); error != win32::kSuccess) block.clear();
    return error;
}

}  // namespace cv::volume
