#pragma once
// The token plug-in that every program of the machine uses: the machine value
// "KeyPath" (the plug-in's file name in Tokens/, empty: no token device) and,
// per plug-in, "KeySettings_<plug-in file>" holding the block its settings
// dialog returned, passed unchanged to the token layer when a device is
// opened. One settings value per plug-in: switching to another plug-in keeps
// the old one's value, and nothing ever deletes it. These two functions are
// the only writer and reader of both values.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cvfob/cvt_types.h"

namespace cv::volume {

// The largest settings block a plug-in may return (its output buffer).
inline constexpr size_t kMaxKeySettingsSize = 1024;

// Stores the device (null: none) and, when it has a file name and settings
// are given, its settings block. A Win32 error: 5 for a user who may not
// change the machine hive (only root may), 87 for a block larger than 1024
// bytes or a file name that is not a plain file name; nothing is stored on a
// refusal. The settings are written before "KeyPath", so a reader never finds
// the new plug-in with another block than the one chosen with it.
uint32_t SetKeyPathSettings(const CvtDeviceInfo* device, const void* settings, size_t length);

// Reads the plug-in file name and its settings (a missing value: empty
// settings); either output may be null. True when a plug-in is configured.
bool GetKeyPathSettings(std::string* pluginFile, std::vector<uint8_t>* settings);

}  // namespace cv::volume
