#pragma once
// The server's plug-in call for one checked request, and the reply it builds.
#include <cstddef>
#include <cstdint>

#include "platform/library/shared_library.h"

namespace cvfob {

// Calls the plug-in's entry point of the command (looked up now; missing: 2)
// with the fields of a request that ParseRequest accepted, and builds the
// reply in a zeroed buffer of kMaxMessage bytes. The reply's length follows
// from its status; lists carry at most 511 names and reads at most 16368
// bytes, whatever the plug-in reports. Returns the reply's length.
size_t ServeRequest(const cv::lib::SharedLibrary& plugin, uint32_t command, const uint8_t* request, size_t length,
                    uint8_t* reply);

}  // namespace cvfob
