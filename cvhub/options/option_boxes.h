#pragma once
// The boxes the option pages share.
namespace cv::hub {

// "STR_CANT_WRITE_REGISTRY" in an error box: a value could not be stored
// (a machine value needs root).
void ShowCantWriteRegistry();

}  // namespace cv::hub
