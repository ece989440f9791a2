#pragma once
// The volumes locked through the mount manager's device, each by one handle:
// its file system stays unmounted, and its NTFS volume, opened when it was
// locked, stays open for that handle to read the cluster bitmap from. A lock
// ends with an unlock, when its handle closes, or when the volume goes.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/mountmgr/ntfs_bitmap.h"

namespace cvdrv {

class VolumeLocks {
public:
    static VolumeLocks& Instance();

    // Reserves the volume's lock for `handle`; false when it is locked or
    // being locked already.
    bool Reserve(const std::string& device, const void* handle);
    // Completes a reservation with the volume opened under it.
    void Fill(const std::string& device, const void* handle, std::shared_ptr<const cv::NtfsBitmap> bitmap);
    // Ends the handle's lock (or reservation) of the volume; false when it
    // holds none.
    bool Release(const std::string& device, const void* handle);
    // The bitmap of the handle's lock of the volume; null when it holds none.
    std::shared_ptr<const cv::NtfsBitmap> Bitmap(const std::string& device, const void* handle);
    // Ends every lock of the handle; the volumes they were of.
    std::vector<std::string> ReleaseAll(const void* handle);
    // Ends the volume's lock, whoever holds it: the volume goes, and with it
    // the device the lock keeps open.
    void ReleaseDevice(const std::string& device);

private:
    struct Lock {
        const void* handle;
        std::shared_ptr<const cv::NtfsBitmap> bitmap;
    };
    std::mutex mutex_;
    std::map<std::string, Lock> locks_;
};

}  // namespace cvdrv
