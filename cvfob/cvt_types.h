#pragma once
// Status codes, flag words and records of the token access layer, shared with
// the token plug-ins. Records cross processes and plug-in boundaries: packed,
// little-endian, sizes fixed.
#include <bit>
#include <cstddef>
#include <cstdint>

static_assert(std::endian::native == std::endian::little, "the token records are little-endian");

// Every Cvfob* export (but the two Translate* ones) and every plug-in entry
// point returns one of these.
typedef int32_t CvtStatus;

inline constexpr CvtStatus CVT_OK = 0;
inline constexpr CvtStatus CVT_CANCELLED = 1;
inline constexpr CvtStatus CVT_ERROR = 2;
inline constexpr CvtStatus CVT_NO_MEMORY = 3;
inline constexpr CvtStatus CVT_BAD_PARAMETER = 4;
inline constexpr CvtStatus CVT_BAD_SETTINGS = 5;
inline constexpr CvtStatus CVT_NO_DRIVER = 6;
inline constexpr CvtStatus CVT_NOT_INSERTED = 7;
inline constexpr CvtStatus CVT_NOT_INITIALIZED = 8;
inline constexpr CvtStatus CVT_PIN_REQUIRED = 9;
inline constexpr CvtStatus CVT_WRONG_PIN = 10;
inline constexpr CvtStatus CVT_NOT_FOUND = 11;
inline constexpr CvtStatus CVT_READ_ERROR = 12;
inline constexpr CvtStatus CVT_NO_SPACE = 13;
inline constexpr CvtStatus CVT_WRITE_ERROR = 14;
inline constexpr CvtStatus CVT_LIBRARY_EXCEPTION = 15;

// CvfobOperationFlags: the last argument of the operations that may show dialogs.
inline constexpr uint32_t CVFOB_OP_THREAD = 0x01;
inline constexpr uint32_t CVFOB_OP_WAIT_TOKEN = 0x02;
inline constexpr uint32_t CVFOB_OP_SHOW_ERROR = 0x04;
inline constexpr uint32_t CVFOB_OP_CONFIRM = 0x08;
inline constexpr uint32_t CVFOB_OP_ASK_USER = 0x10;

// Capability word of a plug-in (bit 0x02 has no name and no meaning).
inline constexpr uint32_t CVT_CAP_SETTINGS = 0x01;
inline constexpr uint32_t CVT_CAP_SO_PIN = 0x04;
inline constexpr uint32_t CVT_CAP_SINGLE_PIN = 0x08;
inline constexpr uint32_t CVT_CAP_USER_PIN = 0x10;
inline constexpr uint32_t CVT_CAP_PROTECTED_OBJECTS = 0x20;

// CvtObjectFlags: bit 0 means reading the object needs the user PIN; the
// other bits are stored and returned unchanged.
inline constexpr uint32_t CVT_OBJ_PIN_REQUIRED = 0x01;

// KeyObjectType: the first character of an object's name.
inline constexpr char OBJTYPE_IMAGE = 'I';
inline constexpr char OBJTYPE_PARTITION = 'P';
inline constexpr char OBJTYPE_HEADER = 'H';
inline constexpr char OBJTYPE_LOGON = 'W';
inline constexpr char OBJTYPE_SIGNON = 'B';
inline constexpr char OBJTYPE_RSAPRIV = 'S';
inline constexpr char OBJTYPE_RSAPUB = 'U';
inline constexpr char OBJTYPE_NOTEBOOK = 'N';

// Token and object names hold at most 31 characters, PINs at most 63.
inline constexpr int kCvtNameSize = 32;
inline constexpr int kCvtPinSize = 64;
inline constexpr int kCvtFileNameSize = 260;

#pragma pack(push, 1)

// One token plug-in.
struct CvtDeviceInfo {
    char fileName[kCvtFileNameSize];  // the plug-in's file in the plug-in folder (filled by the layer)
    char displayName[kCvtNameSize];   // translated (filled by the plug-in)
    uint32_t capabilities;            // CVT_CAP_* (filled by the plug-in)
};
static_assert(sizeof(CvtDeviceInfo) == 296);
static_assert(offsetof(CvtDeviceInfo, displayName) == 260);
static_assert(offsetof(CvtDeviceInfo, capabilities) == 292);

// A token or object name slot: NUL-terminated, the rest zero.
struct CvtName {
    char name[kCvtNameSize];
};
static_assert(sizeof(CvtName) == 32);

// Memory figures of a token, in bytes.
struct CvtTokenInfo {
    uint32_t totalMemory;
    uint32_t freeMemory;
};
static_assert(sizeof(CvtTokenInfo) == 8);
static_assert(offsetof(CvtTokenInfo, freeMemory) == 4);

// Texts describing a plug-in's device library; unfilled bytes are zero.
struct CvtLibraryInfo {
    char manufacturer[64];
    char version[64];
    char description[64];
    char summary[256];
};
static_assert(sizeof(CvtLibraryInfo) == 448);
static_assert(offsetof(CvtLibraryInfo, version) == 64);
static_assert(offsetof(CvtLibraryInfo, description) == 128);
static_assert(offsetof(CvtLibraryInfo, summary) == 192);

#pragma pack(pop)
