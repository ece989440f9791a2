#pragma once
#include <cstdint>

// The boxes the option pages share.
namespace cv::hub {

// True for a setter's success (0); otherwise tells "STR_CANT_WRITE_REGISTRY"
// in an error box (a machine value needs root) and returns false.
bool StoredOrTold(uint32_t error);

}  // namespace cv::hub
