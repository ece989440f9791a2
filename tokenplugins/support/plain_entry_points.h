#pragma once
// The entry points of a plug-in without settings and without a device
// library to bind (CVT_Open and CVT_Close do nothing), written once for
// every such plug-in. Each checks its arguments and runs its call with every
// exception caught. The plug-in's file uses this after making its own
// GetTokens, InitToken, ChangePin, GetObjectFlags, GetObjects, DeleteObject,
// WriteObject and ReadObject visible (a using-directive of its namespace).
#include "cvfob/cvt_plugin.h"
#include "tokenplugins/support/entry_checks.h"

// LOGGER: an expression giving the plug-in's CLogger; NAME: the display
// name's text key; CAPABILITIES: the capability word.
#define CVT_PLAIN_ENTRY_POINTS(LOGGER, NAME, CAPABILITIES)                                                            \
    CVT_ENTRY CvtStatus CVT_GetInfo(CvtDeviceInfo* info) { return cvt::FillDeviceInfo(info, NAME, CAPABILITIES); }    \
                                                                                                                      \
    CVT_ENTRY CvtStatus CVT_Open(const void*, int) { return CVT_OK; }                                                 \
                                                                                                                      \
    CVT_ENTRY CvtStatus CVT_Close(void) { return CVT_OK; }                                                            \
                                                                                                                      \
    CVT_ENTRY CvtStatus CVT_GetTokens(void* buffer, int size, int* count, int* total) {                               \
        if (!cvt::ValidList(buffer, size, count, total)) return CVT_BAD_PARAMETER;                                    \
        return cvt::Guarded(LOGGER, "CVT_GetTokens", [&] { return GetTokens(buffer, size, count, total); });          \
    }                                                                                                                 \
                                                                                                                      \
    CVT_ENTRY CvtStatus CVT_InitToken(const char* token, const char* userPin, const char* soPin, int setUserPin,      \
                                      int soPinGiven) {                                                               \
        if (!cvt::ValidName(token)) return CVT_BAD_PARAMETER;                                                         \
        return cvt::Guarded(LOGGER, "CVT_InitToken",                                                                  \
                            [&] { return InitToken(token, userPin, soPin, setUserPin, soPinGiven); });                \
    }                                                                                                                 \
                                                                                                                      \
    CVT_ENTRY CvtStatus CVT_ChangePin(const char* token, const char* oldPin, const char* newPin) {                    \
        if (!cvt::ValidName(token)) return CVT_BAD_PARAMETER;                                                         \
        return cvt::Guarded(LOGGER, "CVT_ChangePin", [&] { return ChangePin(token, oldPin, newPin); });               \
    }                                                                                                                 \
                                                                                                                      \
    CVT_ENTRY CvtStatus CVT_GetObjectFlags(const char* token, const char* object, uint32_t* flags) {                  \
        if (!cvt::ValidName(token) || !cvt::ValidName(object) || flags == nullptr) return CVT_BAD_PARAMETER;          \
        return cvt::Guarded(LOGGER, "CVT_GetObjectFlags", [&] { return GetObjectFlags(token, object, flags); });      \
    }                                                                                                                 \
                                                                                                                      \
    CVT_ENTRY CvtStatus CVT_GetObjects(const char* token, void* buffer, int size, int* count, int* total) {           \
        if (!cvt::ValidName(token) || !cvt::ValidList(buffer, size, count, total)) return CVT_BAD_PARAMETER;          \
        return cvt::Guarded(LOGGER, "CVT_GetObjects", [&] { return GetObjects(token, buffer, size, count, total); }); \
    }                                                                                                                 \
                                                                                                                      \
    CVT_ENTRY CvtStatus CVT_DeleteObject(const char* token, const char* object, const char* pin, int usePin) {        \
        if (!cvt::ValidObjectCall(token, object, pin, usePin)) return CVT_BAD_PARAMETER;                              \
        return cvt::Guarded(LOGGER, "CVT_DeleteObject", [&] { return DeleteObject(token, object, pin, usePin); });    \
    }                                                                                                                 \
                                                                                                                      \
    CVT_ENTRY CvtStatus CVT_WriteObject(const char* token, const char* object, const char* pin, int usePin,           \
                                        uint32_t flags, const void* data, int size) {                                 \
        if (!cvt::ValidObjectCall(token, object, pin, usePin) || size < 0 || (data == nullptr && size > 0)) {         \
            return CVT_BAD_PARAMETER;                                                                                 \
        }                                                                                                             \
        return cvt::Guarded(LOGGER, "CVT_WriteObject",                                                                \
                            [&] { return WriteObject(token, object, pin, usePin, flags, data, size); });              \
    }                                                                                                                 \
                                                                                                                      \
    CVT_ENTRY CvtStatus CVT_ReadObject(const char* token, const char* object, const char* pin, int usePin,            \
                                       void* buffer, int bufferSize, int* size) {                                     \
        if (!cvt::ValidObjectCall(token, object, pin, usePin) || bufferSize < 0 ||                                    \
            (buffer == nullptr && bufferSize > 0) || size == nullptr) {                                               \
            return CVT_BAD_PARAMETER;                                                                                 \
        }                                                                                                             \
        return cvt::Guarded(LOGGER, "CVT_ReadObject",                                                                 \
                            [&] { return ReadObject(token, object, pin, usePin, buffer, bufferSize, size); });        \
    }
