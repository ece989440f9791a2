#pragma once
// What the temporary disk's mount dialog (template 2435) does with OK: read
// the chosen key sources, build the key in locked memory, mount the image,
// and on success remember the drive letter and the key choice for the
// image. No widgets: the dialog hands it its key-source group.
#include <cstdint>
#include <functional>
#include <string>

#include "volume/helpers/mount_point.h"
#include "volume/keyinput/key_source_reader.h"

namespace cv::scratch {

// Mounts the image with the built key; a mount library status.
using TempMountCall = std::function<int(const uint8_t* key, uint32_t length)>;

class TempMountProcedure {
public:
    TempMountProcedure(std::string imagePath, volume::MountPoint mountPoint, TempMountCall mount);

    // True when the image is mounted and the dialog may end; false keeps it
    // open (the reason logged, and shown where the user must act).
    bool OnOk(const volume::KeySourceReader& keys);

    const std::string& imagePath() const { return imagePath_; }

private:
    void ReportMountFailure(int status, const volume::KeySourceReader& keys) const;
    void SaveMountParameters(const volume::KeySourceReader& keys) const;

    std::string imagePath_;
    volume::MountPoint mountPoint_;
    TempMountCall mount_;
};

}  // namespace cv::scratch
