// Device lists, device information, settings, opening and closing handles.
#include <cstring>

#include "cvfob/cvfob_api.h"
#include "cvfob/device_list.h"
#include "cvfob/export_frame.h"
#include "cvfob/plugin_files.h"

using namespace cvfob;

// The list lives in the library and is scanned only while it is empty. An empty result gives a
// null pointer and a count of 0, together with whatever status the scan returned.
CVFOB_API CvtStatus CvfobGetDevices(CvtDeviceInfo** devices, int* count) {
    return RunUnderMutex("CvfobGetDevices", [&] {
        if (devices == nullptr || count == nullptr) {
            return CVT_BAD_PARAMETER;
        }
        std::vector<CvtDeviceInfo>& list = Library().devices;
        // A scan that found nothing is not kept: the next call scans again.
        const CvtStatus status = list.empty() ? ScanDevices(list) : CVT_OK;
        *devices = list.empty() ? nullptr : list.data();
        *count = static_cast<int>(list.size());
        return status;
    });
}

CVFOB_API CvtStatus CvfobGetDeviceInfo(const char* plugin, CvtDeviceInfo* info) {
    return RunUnderMutex("CvfobGetDeviceInfo", [&] {
        if (plugin == nullptr || info == nullptr) {
            return CVT_BAD_PARAMETER;
        }
        // Zeroing first leaves fileName NUL-terminated after the memcpy, which copies no
        // terminator. Names of 260 bytes or more are refused with CVT_ERROR.
        std::memset(info, 0, sizeof *info);
        if (std::strlen(plugin) < sizeof info->fileName) {
            std::memcpy(info->fileName, plugin, std::strlen(plugin));
            if (ProbeTokenPlugin(*info)) {
                CVFOB_LOG("Successfully got device info\n");
                return CVT_OK;
            }
        }
        CVFOB_LOG("Failed to get device info\n");
        return CVT_ERROR;
    });
}

// The plug-in is loaded in one mutex section and unloaded in another, and the dialog runs between
// them. If CVT_Settings throws, status stays CVT_ERROR and the library is still unloaded.
CVFOB_API CvtStatus CvfobSettings(void* parent, const char* plugin, const void* settings, int size, void* newSettings,
                                  int* newSize) {
    // The mutex is held around loading and unloading only, not while the
    // user looks at the dialog.
    cv::lib::SharedLibrary library;
    const CvtStatus loaded = RunUnderMutex("CvfobSettings", [&] {
        return plugin != nullptr && LoadTokenPlugin(plugin, library) ? CVT_OK : CVT_BAD_PARAMETER;
    });
    if (loaded != CVT_OK) {
        return loaded;
    }
    CvtStatus status = CVT_ERROR;
    try {
        status = CVT_CALL(library, CVT_Settings, parent, settings, size, newSettings, newSize);
    } catch (...) {
        CVFOB_LOG("CvfobSettings: unknown exception caught\n");
    }
    RunUnderMutex("CvfobSettings", [&] {
        library.Unload();
        return CVT_OK;
    });
    return status;
}

// Promotion runs only after creation succeeds. On any failure the partly made handle is destroyed
// and *handle is left untouched. A null handle pointer returns CVT_ERROR, not CVT_BAD_PARAMETER.
CVFOB_API CvtStatus CvfobOpenDevice(CvfobHandle* handle, void* parent, const char* plugin, const void* settings,
                                    int settingsSize, uint32_t flags) {
    CVFOB_LOG("Opening device: Plugin=<%s>\n", plugin != nullptr ? plugin : "");
    const CvtStatus status = RunUnderMutex("CvfobOpenDevice", [&] {
        if (handle == nullptr) {
            return CVT_ERROR;
        }
        CvfobHandle created = nullptr;
        CvtStatus result = CreateHandle(&created, plugin, settings, settingsSize);
        if (result == CVT_OK) {
            result = PromoteHandle(*created);
        }
        if (result != CVT_OK) {
            DestroyHandle(created);
            return result;
        }
        // A handle that did not become the server starts a takeover, so it can serve if the
        // current server ends.
        if (!created->server) {
            created->takeover = ServerTakeover::Start(*created);
        }
        *handle = created;
        return CVT_OK;
    });
    // Cancellation is not logged, but ReportStatus still receives every status, cancellation
    // included.
    if (status != CVT_OK && status != CVT_CANCELLED) {
        CVFOB_LOG("Failed to open device with status %d\n", status);
    }
    ReportStatus(parent, status, flags, "CvfobOpenDevice");
    return status;
}

CVFOB_API CvtStatus CvfobCloseDevice(CvfobHandle handle) {
    // After a failed library initialisation, the handle is neither destroyed nor touched.
    if (Library().initFailed) {
        return CVT_ERROR;
    }
    // The handle goes even when the mutex cannot be had: it must not outlive
    // its caller's last use.
    GlobalLock lock(Library().mutex.get());
    DestroyHandle(handle);
    return CVT_OK;
}
