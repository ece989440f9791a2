#pragma once
// A writable mount refused because the image lost data while no disk of it
// was mounted, or because the disk that holds it has no room for its record
// of what it holds: the user is told why, and what was lost, and may mount
// it read-only instead to copy the files off.
#include <optional>
#include <string>

#include "volume/heldrecord/image_loss.h"

namespace cv::hub {

// Whether a mount that ended with the facade's `status` may be tried again
// read-only.
bool OffersReadOnlyMount(int status);

// The question for `status`; `loss` is what the image lost, where that could
// be told.
std::string ReadOnlyMountQuestion(int status, const std::optional<volume::ImageLoss>& loss);

}  // namespace cv::hub
