#pragma once
// What the token access library keeps per process, set up when it is loaded
// (library_start.cpp). Never destroyed, so threads of the layer still running
// while the process exits find it intact.
#include <filesystem>
#include <memory>
#include <vector>

#include "cvfob/cvt_types.h"
#include "platform/library/shared_library.h"
#include "platform/sync/named_objects.h"

namespace cvfob {

struct LibraryState {
    std::filesystem::path folder;      // the library's own folder
    cv::lib::SharedLibrary resources;  // CvfobRes.so, when it is there
    std::shared_ptr<cv::sync::NamedMutex> mutex;
    // Set when the library could not start (no global mutex): every export
    // but the translations then answers 2.
    bool initFailed = false;
    // The device list, built by the first scan that found a plug-in; changed
    // only under the global mutex.
    std::vector<CvtDeviceInfo> devices;
};

LibraryState& Library();

}  // namespace cvfob
