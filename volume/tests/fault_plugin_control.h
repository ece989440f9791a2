#pragma once
// The calls the header tests' fault plug-in can make fail, and its control
// exports, reached through dlsym on the loaded file.
#include <cstdint>

namespace cv::volume::testing {

enum class FaultSlot : uint32_t { None, GetRandom, CreateContext, LoadKey, LoadIV, Encrypt, Decrypt };

// Counts the slot's calls from now on and fails call number failAt (none
// when 0). Context slots count cipher contexts only: the hash contexts of a
// key derivation pass through uncounted.
using FaultArmFn = void (*)(FaultSlot slot, uint32_t failAt);
inline constexpr const char* kFaultArm = "VolumeFaultArm";

// Calls of the armed slot counted since it was armed.
using FaultCallsFn = uint32_t (*)();
inline constexpr const char* kFaultCalls = "VolumeFaultCalls";

}  // namespace cv::volume::testing
