#pragma once
// The vendor library bound by delayed import: nothing is loaded when the
// plug-in is, and the first call that needs the library loads rtAPIEX.so
// through the library search path and binds all its functions. A library
// that is missing or lacks a function is looked for again at the next call.
#include "cvfob/cvt_types.h"
#include "tokenplugins/cvrusk/rtapi.h"

namespace cvt::rusk {

// clang-format off
#define RUSK_VENDOR_FUNCTIONS(X) \
    X(rtEnumReadersA) \
    X(rtGetReadersCount) \
    X(rtGetReaderNameFromListA) \
    X(rtEnumReadersClose) \
    X(rtOpenReaderA) \
    X(rtCloseReader) \
    X(rtGetTokenID) \
    X(rtLock) \
    X(rtUnlock) \
    X(rtLoginA) \
    X(rtLogout) \
    X(rtGetLastError) \
    X(rtSelectMF) \
    X(rtSelectChildFolderByID) \
    X(rtSelectUpperFolder) \
    X(rtSelectChildFileObject) \
    X(rtSelectChildFileByID) \
    X(rtFCP_CreateFCP) \
    X(rtFCP_RemoveFCP) \
    X(rtFCP_GetIsFolder) \
    X(rtFCP_GetFileID) \
    X(rtFCP_GetFileLength) \
    X(rtReadFile) \
    X(rtUpdateFile) \
    X(rtCreateFile) \
    X(rtCreateFolder) \
    X(rtDeleteFileObjectInCurrentFolder) \
    X(rtInitializeToken) \
    X(rtChangePINA)
// clang-format on

struct VendorApi {
#define RUSK_MEMBER(name) name##_t name = nullptr;
    RUSK_VENDOR_FUNCTIONS(RUSK_MEMBER)
#undef RUSK_MEMBER
};

inline constexpr const char* kVendorLibrary = "rtAPIEX.so";

// The bound library: 0 with `api` set, or 6 ("Failed to open token driver")
// with the file sought and the loader's answer logged.
CvtStatus BindVendorLibrary(const VendorApi*& api);

}  // namespace cvt::rusk
