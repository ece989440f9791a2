#pragma once
// The token access layer's exports (libcvfob.so). Every export but
// TranslateString and TranslateDialog returns a CvtStatus and runs under the
// machine-wide token mutex, except CvfobCreateEvent. "parent" is a QWidget*
// owning any box or dialog, or null. Strings are UTF-8, NUL-terminated.
#include <cstdint>
#include <memory>

#include "cvfob/cvt_types.h"

namespace cv::sync {
class NamedEvent;
}

#define CVFOB_API extern "C" __attribute__((visibility("default")))

// A device handle of CvfobOpenDevice, owned by the caller until CvfobCloseDevice.
struct CvfobHandleData;
typedef CvfobHandleData* CvfobHandle;

// The usable plug-ins of the "Tokens" folder, scanned once per process; the
// array belongs to the library.
CVFOB_API CvtStatus CvfobGetDevices(CvtDeviceInfo** devices, int* count);
CVFOB_API CvtStatus CvfobGetDeviceInfo(const char* plugin, CvtDeviceInfo* info);
// Runs the plug-in's settings dialog; the output buffer must hold what the
// plug-in writes.
CVFOB_API CvtStatus CvfobSettings(void* parent, const char* plugin, const void* settings, int size, void* newSettings,
                                  int* newSize);
CVFOB_API CvtStatus CvfobOpenDevice(CvfobHandle* handle, void* parent, const char* plugin, const void* settings,
                                    int settingsSize, uint32_t flags);
CVFOB_API CvtStatus CvfobCloseDevice(CvfobHandle handle);

CVFOB_API CvtStatus CvfobGetLibraryInfo(CvfobHandle handle, CvtLibraryInfo* info);
CVFOB_API CvtStatus CvfobGetTokens(CvfobHandle handle, void* parent, void* buffer, int bufferSize, int* count,
                                   int* total, uint32_t flags);
CVFOB_API CvtStatus CvfobSelectToken(CvfobHandle handle, const char* token);
CVFOB_API CvtStatus CvfobGetTokenInfo(CvfobHandle handle, CvtTokenInfo* info, void* parent, uint32_t flags);
CVFOB_API CvtStatus CvfobInitToken(CvfobHandle handle, void* parent, uint32_t flags);
CVFOB_API CvtStatus CvfobGetObjects(CvfobHandle handle, void* parent, void* buffer, int bufferSize, int* count,
                                    int* total, uint32_t flags);
CVFOB_API CvtStatus CvfobGetObjectFlags(CvfobHandle handle, void* parent, const char* object, uint32_t* objectFlags,
                                        uint32_t flags);
CVFOB_API CvtStatus CvfobSetObjectFlags(CvfobHandle handle, void* parent, const char* object, uint32_t objectFlags,
                                        uint32_t flags);
// objectFlags may be null: no flags go in, none come back.
CVFOB_API CvtStatus CvfobReadObject(CvfobHandle handle, void* parent, const char* object, void* buffer, int bufferSize,
                                    int* size, uint32_t* objectFlags, uint32_t flags);
CVFOB_API CvtStatus CvfobWriteObject(CvfobHandle handle, void* parent, const char* object, const void* data, int size,
                                     uint32_t objectFlags, uint32_t flags);
CVFOB_API CvtStatus CvfobDeleteObject(CvfobHandle handle, void* parent, const char* object, uint32_t flags);
CVFOB_API CvtStatus CvfobEnterPIN(CvfobHandle handle, const char* pin);
CVFOB_API CvtStatus CvfobForgetPIN(CvfobHandle handle);
CVFOB_API CvtStatus CvfobIsPINEntered(CvfobHandle handle, int* entered);
CVFOB_API CvtStatus CvfobChangePIN(CvfobHandle handle, void* parent, const char* newPin, uint32_t flags);

// The plug-in's token-change event ("Global\CvfobEvent" + plug-in file),
// pulsed whenever the plug-in's token list changes. A watcher notes its
// pulses (NotePulses) before it reads the token list, then waits: a change
// in between ends the wait at once.
CVFOB_API CvtStatus CvfobCreateEvent(std::shared_ptr<cv::sync::NamedEvent>* event, const char* plugin);

// The text of a key in the token language file, or the very pointer given
// when the file has none; never null. Safe from any thread.
CVFOB_API const char* TranslateString(const char* key);
// Sets the caption and control texts (controls found by objectName) of a
// listed dialog, a QWidget*; 1 for a listed id, else 0.
CVFOB_API int TranslateDialog(void* dialog, int id);
