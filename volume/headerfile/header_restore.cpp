// Writing a header backup back over the start of an image.
#include "platform/base/win32_errors.h"
#include "platform/files/share_file.h"
#include "volume/headerfile/header_backup.h"
#include "volume/headerfile/header_block_write.h"
#include "volume/helpers/program_context.h"
#include "volume/recrypt/recrypt_state.h"

namespace cv::volume {

uint32_t RestoreImageHeader(const std::filesystem::path& image, std::span<const uint8_t> block) {
    CLogger& log = ProgramLogger();
    CV_LOG(log, "Restoring header...\n");
    if (!IsHeaderBlockLength(block.size())) return win32::kInvalidData;
    files::File file;
    uint32_t error = files::File::Open(image, files::kRead | files::kWrite, files::kShareNone,
                                       files::Disposition::kOpenExisting, file);
    // Half re-encrypted, the image's data are under two keys: an old header
    // over it would lose the ones already moved.
    if (error == win32::kSuccess && IsRecryptionUnderWay(file.fd())) {
        CV_LOG(log, "Image is being re-encrypted: header not restored\n");
        error = win32::kBusy;
    }
    // The writer compares what reached the image with the backup.
    if (error == win32::kSuccess) error = RewriteImageHeaderBlock(file, block);
    if (error != win32::kSuccess) {
        CV_LOG(log, "Failed to write or failed to write all the data\n");
        return error;
    }
    CV_LOG(log, "Header restore successful\n");
    return win32::kSuccess;
}

}  // namespace cv::volume
