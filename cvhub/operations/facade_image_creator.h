#pragma once
// Creation through the program's drive facade: the new image mounted on the
// highest free letter, its mount point given as the letter ("Z:").
#include "cvhub/operations/image_creator.h"

namespace cv::hub {

class FacadeImageCreator : public ImageCreator {
public:
    int Create(const volume::ImageCreateRequest& request, const volume::KeyMaterial& key,
               const volume::ImageProgress& progress, std::string& mountPoint, uint32_t& lastError) override;
    // Makes the "Startup" folder at the new disk's root.
    void PrepareNewDisk(const std::string& mountPoint) override;
};

}  // namespace cv::hub
