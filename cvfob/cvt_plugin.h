#pragma once
// The token plug-in interface: the CVT_ entry points a plug-in in "Tokens/"
// exports under their plain names. The token access layer looks each one up
// by name at every call, so a plug-in exports only those its token family
// has; a missing one answers 2 for that call.
//
// A plug-in does not link the token access layer: it reaches TranslateString
// and TranslateDialog through tokenplugins/support (see layer_callbacks.h).
// Names are NUL-terminated, at most 31 characters; PINs at most 63; a use-PIN
// argument is 0 or 1; buffer sizes are in bytes.
#include "cvfob/cvt_types.h"

#define CVT_ENTRY extern "C" __attribute__((visibility("default")))

// Fills the display name (translated, at most 31 characters) and the
// capability word of a record whose file name the caller filled. 2 when the
// token access layer's TranslateString cannot be bound.
CVT_ENTRY CvtStatus CVT_GetInfo(CvtDeviceInfo* info);
// The settings dialog: parent is a QWidget* or null. 0 with the new settings
// on OK, 1 on Cancel, 4 for malformed current settings, 2 when it cannot show.
CVT_ENTRY CvtStatus CVT_Settings(void* parent, const void* settings, int size, void* newSettings, int* newSize);
// Binds the device library by the settings (NULL and 0: the defaults); only
// in the serving process.
CVT_ENTRY CvtStatus CVT_Open(const void* settings, int size);
CVT_ENTRY CvtStatus CVT_Close(void);
// Present tokens as CvtName slots: count = slots written, total = tokens found.
CVT_ENTRY CvtStatus CVT_GetTokens(void* buffer, int size, int* count, int* total);
CVT_ENTRY CvtStatus CVT_GetTokenInfo(const char* token, CvtTokenInfo* info);
// info is zeroed by the caller.
CVT_ENTRY CvtStatus CVT_GetLibInfo(CvtLibraryInfo* info);
CVT_ENTRY CvtStatus CVT_InitToken(const char* token, const char* userPin, const char* soPin, int setUserPin,
                                  int soPinGiven);
CVT_ENTRY CvtStatus CVT_ChangePin(const char* token, const char* oldPin, const char* newPin);
CVT_ENTRY CvtStatus CVT_GetObjectFlags(const char* token, const char* object, uint32_t* flags);
CVT_ENTRY CvtStatus CVT_SetObjectFlags(const char* token, const char* object, uint32_t flags);
// Stored objects as CvtName slots: count = slots written, total = objects found.
CVT_ENTRY CvtStatus CVT_GetObjects(const char* token, void* buffer, int size, int* count, int* total);
CVT_ENTRY CvtStatus CVT_DeleteObject(const char* token, const char* object, const char* pin, int usePin);
// Creates or replaces the object with its data and flag word.
CVT_ENTRY CvtStatus CVT_WriteObject(const char* token, const char* object, const char* pin, int usePin, uint32_t flags,
                                    const void* data, int size);
// size receives the object's full size.
CVT_ENTRY CvtStatus CVT_ReadObject(const char* token, const char* object, const char* pin, int usePin, void* buffer,
                                   int bufferSize, int* size);
