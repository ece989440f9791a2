#pragma once
// The summary page's text: one line per choice of the request.
#include <string>

#include "client/drives/image_create_request.h"

namespace cv::hub {

struct SummaryAlgorithms {
    std::string keyCipher, dataCipher, hash;  // full names as listed
};

// Lines joined by "\n": the file, file system, size in KB, filling, key
// sources, and the three algorithms, each after its language text.
std::string SummaryText(const volume::ImageCreateRequest& request, const SummaryAlgorithms& algorithms);

}  // namespace cv::hub
