#pragma once
// What creating an image asks of the drive facade: create, fill, mount and
// format the image the request describes with the key material given, and
// tell where the new disk is mounted.
#include <cstdint>
#include <string>

#include "client/drives/image_create_request.h"
#include "client/drives/drive_status.h"
#include "client/mount/mount_request.h"
#include "volume/imagefile/image_progress.h"

namespace cv::hub {

class ImageCreator {
public:
    virtual ~ImageCreator() = default;
    // Creates with the key material built from the request's key sources:
    // the facade's status (volume::kDriveOk: success); `mountPoint` gets the
    // new disk's mount point and `lastError` the system error that
    // volume::kDriveSystemError refers to.
    virtual int Create(const volume::ImageCreateRequest& request, const volume::KeyMaterial& key,
                       const volume::ImageProgress& progress, std::string& mountPoint, uint32_t& lastError) = 0;
    // Makes a "Startup" folder at the new disk's root (the facade formats
    // the disk with the label "New Disk").
    virtual void PrepareNewDisk(const std::string& mountPoint) = 0;
};

}  // namespace cv::hub
