#pragma once
// Our declarations of the USB token vendor's native library, rtAPIEX.so: the
// 29 functions the plug-in calls, as the plug-in calls them. The vendor
// ships no Linux header; these types are the contract with the library and
// with the tests' stand-in of it.
//
// Every function but rtGetReadersCount and rtGetLastError answers non-zero
// on success and 0 on failure; rtGetLastError then tells the failure of the
// calling thread's last call: a system error and the token's 16-bit card
// code (0x9000 when the token itself reported none).
#include <cstdint>

extern "C" {

typedef void* RT_HANDLE;  // an open reader
typedef void* RT_ENUM;    // a reader enumeration
typedef void* RT_FCP;     // a file-control-parameter object

// An access rule of a file or folder: the operation it governs and the two
// login kinds either of which allows it.
struct RT_ACCESS_RULE {
    uint8_t operation;   // RT_OP_*
    uint8_t allowed[2];  // RT_RULE_*
};

inline constexpr uint8_t RT_OP_READ = 0;
inline constexpr uint8_t RT_OP_UPDATE = 1;
inline constexpr uint8_t RT_OP_DELETE = 6;

inline constexpr uint8_t RT_RULE_ANYONE = 0;
inline constexpr uint8_t RT_RULE_ADMIN = 1;
inline constexpr uint8_t RT_RULE_USER = 2;
inline constexpr uint8_t RT_RULE_NONE = 255;

inline constexpr int RT_SELECT_FIRST = 0;  // rtSelectChildFileObject: the first child
inline constexpr int RT_SELECT_NEXT = 1;   // the child after the given identifier

// Card codes.
inline constexpr uint16_t RTSW_NO_ERROR = 0x9000;
inline constexpr uint16_t RTSW_FILE_NOT_FOUND = 0x6A82;
inline constexpr uint16_t RTSW_FILE_EXISTS = 0x6A89;
inline constexpr uint16_t RTSW_NOT_ENOUGH_SPACE = 0x6A84;
inline constexpr uint16_t RTSW_SECURITY_NOT_SATISFIED = 0x6982;
inline constexpr uint16_t RTSW_DELETED_FILE_MISSING = 0x000B;

typedef int (*rtEnumReadersA_t)(const char* filter, RT_ENUM* list);
typedef int (*rtGetReadersCount_t)(RT_ENUM list);  // negative on failure
typedef int (*rtGetReaderNameFromListA_t)(RT_ENUM list, int index, char* name, uint32_t size);
typedef int (*rtEnumReadersClose_t)(RT_ENUM list);
typedef int (*rtOpenReaderA_t)(const char* name, RT_HANDLE* reader);
typedef int (*rtCloseReader_t)(RT_HANDLE reader);
typedef int (*rtGetTokenID_t)(RT_HANDLE reader, uint32_t* id);
typedef int (*rtLock_t)(RT_HANDLE reader);
typedef int (*rtUnlock_t)(RT_HANDLE reader);
typedef int (*rtLoginA_t)(RT_HANDLE reader, uint8_t kind, const char* pin);
typedef int (*rtLogout_t)(RT_HANDLE reader);
typedef void (*rtGetLastError_t)(uint32_t* systemError, uint16_t* cardCode);
typedef int (*rtSelectMF_t)(RT_HANDLE reader);
typedef int (*rtSelectChildFolderByID_t)(RT_HANDLE reader, uint16_t id);
typedef int (*rtSelectUpperFolder_t)(RT_HANDLE reader);
typedef int (*rtSelectChildFileObject_t)(RT_HANDLE reader, int mode, uint16_t previous, RT_FCP fcp);
typedef int (*rtSelectChildFileByID_t)(RT_HANDLE reader, uint16_t id, RT_FCP fcp);
typedef int (*rtFCP_CreateFCP_t)(RT_FCP* fcp);
typedef int (*rtFCP_RemoveFCP_t)(RT_FCP fcp);
typedef int (*rtFCP_GetIsFolder_t)(RT_FCP fcp, int* isFolder);
typedef int (*rtFCP_GetFileID_t)(RT_FCP fcp, uint16_t* id);
typedef int (*rtFCP_GetFileLength_t)(RT_FCP fcp, uint32_t* length);
// Reads or writes the selected file from the offset; *done is the byte count.
typedef int (*rtReadFile_t)(RT_HANDLE reader, uint32_t offset, void* buffer, uint32_t size, uint32_t* done);
typedef int (*rtUpdateFile_t)(RT_HANDLE reader, uint32_t offset, const void* data, uint32_t size, uint32_t* done);
typedef int (*rtCreateFile_t)(RT_HANDLE reader, uint16_t id, uint32_t size, const RT_ACCESS_RULE rules[3]);
typedef int (*rtCreateFolder_t)(RT_HANDLE reader, uint16_t id, const RT_ACCESS_RULE rules[3]);
typedef int (*rtDeleteFileObjectInCurrentFolder_t)(RT_HANDLE reader, uint16_t id);
typedef int (*rtInitializeToken_t)(RT_HANDLE reader, uint8_t p1, uint8_t p2, uint8_t p3);
typedef int (*rtChangePINA_t)(RT_HANDLE reader, uint8_t kind, const char* pin);

}  // extern "C"
