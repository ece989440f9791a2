#pragma once
// The mouse points a user gathered go into the process's random generator
// (OpenSSL's, which the cipher plug-ins in this process draw from) before
// the new image's keys are drawn. They are mixed in as additional input
// counted as no entropy at all: the system's generator stays the source,
// and the points can only add to it.
#include <cstdint>
#include <span>

namespace cv::hub {

void AddPointsToGenerator(std::span<const uint32_t> points);

}  // namespace cv::hub
