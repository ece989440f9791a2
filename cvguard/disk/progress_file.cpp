#include "cvguard/disk/progress_file.h"

#include <cstring>

#include "cvguard/disk/disk_info.h"
#include "cvguard/service_logger.h"
#include "platform/base/win32_errors.h"
#include "platform/files/share_file.h"

uint32_t ReadProcessedBlocks(const std::string& statusFile) {
    cv::files::File file;
    const uint32_t opened =
        cv::files::File::Open(statusFile, cv::files::kRead, cv::files::kShareRead | cv::files::kShareWrite,
                              cv::files::Disposition::kOpenExisting, file);
    if (opened == cv::win32::kFileNotFound || opened == cv::win32::kPathNotFound) {
        CVGUARD_LOG("Assuming new partition operation: Partition crypt progress file <%s> not found\n",
                    statusFile.c_str());
        return kNoFence;
    }
    if (opened != cv::win32::kSuccess) {
        CVGUARD_LOG("Failed to read number of processed blocks: Cannot access file <%s>\n", statusFile.c_str());
        return kNoFence;
    }
    uint8_t record[kProgressFileSize];
    size_t done = 0;
    if (file.ReadAt(0, record, sizeof(record), &done) != cv::win32::kSuccess || done != sizeof(record)) {
        CVGUARD_LOG("Failed to read number of processed blocks: file is either inaccessible or invalid size\n");
        return kNoFence;
    }
    uint32_t processed = 0, operation = 0;
    std::memcpy(&processed, record, 4);
    std::memcpy(&operation, record + 4, 4);
    return operation == kOperationEncrypt ? processed : kNoFence;
}
