// Image backup: an asynchronous call whose answer completes the control
// request that asked for it.
#include <cstring>

#include "cvdrv/kdisk/kdisk.h"
#include "cvdrv/kdisk/kdisk_state.h"
#include "cvdrv/log/driver_log.h"

namespace cvdrv {

using namespace cv::kernel;

KDISK_STATUS KDisk_BackupImageAsync(std::u16string_view imageName, std::u16string_view backupName,
                                    Request& controlRequest) {
    if (imageName.size() >= MAX_FILENAME_LEN) {
        CVDRV_LOG("KDisk_BackupImageAsync returns IMAGE_INVALID_PARAM, source namelen > %d\n", MAX_FILENAME_LEN);
        return IMAGE_INVALID_PARAM;
    }
    if (backupName.size() >= MAX_FILENAME_LEN) {
        CVDRV_LOG("KDisk_BackupImageAsync returns IMAGE_INVALID_PARAM, backup namelen > %d\n", MAX_FILENAME_LEN);
        return IMAGE_INVALID_PARAM;
    }
    const auto fill = [&](uint8_t* buffer) {
        std::memset(buffer, 0, sizeof(KDISK_BACKUP_REQUEST));
        auto* request = reinterpret_cast<KDISK_BACKUP_REQUEST*>(buffer);
        request->Type = KDiskBackupImage;
        CopyWideName(request->ImageFileName, imageName);
        CopyWideName(request->BackupFileName, backupName);
    };
    // The copy is made with the rights of the one who asked for it.
    return AsyncCall(sizeof(KDISK_BACKUP_REQUEST), fill, KDisk_BackupImageComplete, &controlRequest,
                     &controlRequest.requester());
}

// The reply's status says whether the copy was made: the caller is not told
// of a backup that does not exist.
void KDisk_BackupImageComplete(void* context, uint8_t failed, const uint8_t* reply, uint32_t replyLength) {
    uint32_t status = KDISK_REPLY_FAILED;
    if (failed == 0 && replyLength >= sizeof(status)) std::memcpy(&status, reply, sizeof(status));
    if (status != 0) CVDRV_LOG("KDisk_BackupImageComplete: no backup copy was made, %u\n", status);
    static_cast<Request*>(context)->Complete(status == 0 ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL, 0);
}

}  // namespace cvdrv
