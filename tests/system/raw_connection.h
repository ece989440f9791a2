#pragma once
// A connection to the driver host's control device as the devio protocol
// opens one, without devio: for the steps a handle cannot take (being
// inherited by a child, calls whose answers are never read).
#include <cstdint>
#include <vector>

namespace cv::system_test {

// A connection that has opened "\\.\cvdrv"; -1 when none could be made.
int RawOpen();
// Sends one call without reading its answer; whether it went out. A tag is
// not to be used again while its call is outstanding.
bool RawSend(int fd, uint32_t code, const std::vector<uint8_t>& input, uint64_t tag = 1, uint32_t outputCapacity = 0);
// One call over a raw connection: the NTSTATUS it completed with (-1 when
// the connection ended first).
int32_t RawCall(int fd, uint32_t code, const std::vector<uint8_t>& input);

}  // namespace cv::system_test
