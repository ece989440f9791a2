#pragma once
// Our declarations of the 1-Wire maker's TMEX file library, ibfs32.so: the
// nineteen functions the plug-in binds, as the plug-in calls them. The maker
// ships no Linux header; these types are the contract with the library and
// with the tests' stand-in of it.
//
// Sessions are numbers: TMExtendedStartSession answers a positive handle,
// 0 when the port is busy, a negative code when it fails. Every other call
// takes the session and, but for the session calls, the caller's state
// buffer, in which the library keeps the selected key and current directory
// from one session to the next. Negative answers are TMEX_* codes.
#include <cstdint>

extern "C" {

inline constexpr int kTmexStateSize = 15360;

#pragma pack(push, 1)
// A file or directory of a key's file system: four name characters, padded
// with blanks, and an extension byte.
struct TMFileName {
    char name[4];
    uint8_t extension;
};

// A directory path from the root: `count` entries.
struct TMDirectoryPath {
    uint8_t count;
    char reference;  // '\\' from the root
    char entries[10][4];
};
#pragma pack(pop)

// TMChangeDirectory and TMDirectoryMR operations.
inline constexpr int16_t TMEX_DIR_SET = 0;
inline constexpr int16_t TMEX_DIR_MAKE = 0;

inline constexpr int16_t TMEX_NOT_INITIALISED = -3;
inline constexpr int16_t TMEX_BUFFER_TOO_SMALL = -4;
inline constexpr int16_t TMEX_NOT_FOUND = -6;
inline constexpr int16_t TMEX_NO_SPACE = -10;
inline constexpr int16_t TMEX_BAD_PARAMETER = -14;
inline constexpr int16_t TMEX_DIRECTORY_MISSING = -18;

typedef int32_t (*TMExtendedStartSession_t)(int16_t port, int16_t type, void* options);
typedef int16_t (*TMSetup_t)(int32_t session);
typedef int16_t (*TMClose_t)(int32_t session);
typedef int16_t (*TMEndSession_t)(int32_t session);
typedef int16_t (*TMValidSession_t)(int32_t session);
typedef int16_t (*TMFirst_t)(int32_t session, void* state);
typedef int16_t (*TMNext_t)(int32_t session, void* state);
// Fills eight ROM bytes, one in each 16-bit element.
typedef int16_t (*TMRom_t)(int32_t session, void* state, int16_t* rom);
// File handles are non-negative.
typedef int16_t (*TMOpenFile_t)(int32_t session, void* state, TMFileName* file);
typedef int16_t (*TMCreateFile_t)(int32_t session, void* state, int16_t* maxWrite, TMFileName* file);
typedef int16_t (*TMCloseFile_t)(int32_t session, void* state, int16_t handle);
// The bytes read or written.
typedef int16_t (*TMReadFile_t)(int32_t session, void* state, int16_t handle, uint8_t* buffer, int16_t size);
typedef int16_t (*TMWriteFile_t)(int32_t session, void* state, int16_t handle, const uint8_t* data, int16_t size);
typedef int16_t (*TMDeleteFile_t)(int32_t session, void* state, TMFileName* file);
// 1 with the entry filled, 0 at the end of the directory.
typedef int16_t (*TMFirstFile_t)(int32_t session, void* state, TMFileName* file);
typedef int16_t (*TMNextFile_t)(int32_t session, void* state, TMFileName* file);
typedef int16_t (*TMFormat_t)(int32_t session, void* state);
typedef int16_t (*TMChangeDirectory_t)(int32_t session, void* state, int16_t operation, TMDirectoryPath* path);
typedef int16_t (*TMDirectoryMR_t)(int32_t session, void* state, int16_t operation, TMFileName* directory);

}  // extern "C"
