#pragma once
// Names of control codes for log lines.
#include <cstdint>
#include <string>

namespace cvdrv {

// The code's name, or "IOCTL_UNKNOWN 0x%08X (Dev=0x%X, ACC=%x, Func=%x, Method=%x)".
std::string IoctlCodeToName(uint32_t code);

}  // namespace cvdrv
