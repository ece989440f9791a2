#pragma once
// Types shared by the cipher host, its callers and its plug-ins. CryptAlgoInfo
// crosses library boundaries and keeps its 592-byte layout; the plug-in table
// stays in one process and uses pointer-sized slots.
#include <cstddef>
#include <cstdint>

extern "C" {

// An algorithm, plug-in or provider identity, laid out as a Windows GUID.
struct CryptGuid {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
static_assert(sizeof(CryptGuid) == 16);

typedef uint32_t CryptStatus;
typedef uint32_t CryptContextHandle;
// The plug-in's own context value: opaque to the host.
typedef uintptr_t CryptPluginContext;

enum : uint32_t {
    CRYPT_OK = 0,
    CRYPT_FAILURE = 1,
    CRYPT_INVALID = 2,         // bad handle or argument, or no plug-in has the algorithm
    CRYPT_NO_MEMORY = 3,       // out of memory or no free context handle
    CRYPT_LIB_FAILURE_55 = 4,  // passed on by the cryptlib plug-in (library status -55)
    CRYPT_LIB_FAILURE_52 = 5,  // passed on by the cryptlib plug-in (library status -52)
    CRYPT_ALGO_NOT_FOUND = 6,  // Crypt_QueryAlgoPlugin only
};

enum : uint32_t {
    CRYPT_MODE_NONE = 0,
    CRYPT_MODE_STREAM = 1,
    CRYPT_MODE_ECB = 2,
    CRYPT_MODE_CBC = 3,
    CRYPT_MODE_CFB = 4,
    CRYPT_MODE_OFB = 5,
    CRYPT_MODE_PKC = 100,
};

#pragma pack(push, 1)
struct CryptAlgoInfo {
    CryptGuid algorithm;
    uint32_t mode;
    char algorithmName[256];
    char modeName[256];
    uint32_t blockSize;  // for a hash: size of the hash value
    uint32_t minKeySize;
    uint32_t keySize;
    uint32_t maxKeySize;
    uint32_t minIVSize;
    uint32_t ivSize;
    uint32_t maxIVSize;
    uint8_t hashValue[32];
};
#pragma pack(pop)
static_assert(sizeof(CryptAlgoInfo) == 592);
static_assert(offsetof(CryptAlgoInfo, mode) == 16);
static_assert(offsetof(CryptAlgoInfo, algorithmName) == 20);
static_assert(offsetof(CryptAlgoInfo, modeName) == 276);
static_assert(offsetof(CryptAlgoInfo, blockSize) == 532);
static_assert(offsetof(CryptAlgoInfo, ivSize) == 552);
static_assert(offsetof(CryptAlgoInfo, hashValue) == 560);

// The sixteen slots CryptPluginEntry fills, in order.
struct CryptPluginTable {
    uintptr_t Version;  // 0x10000; not examined by the host
    CryptStatus (*GetPluginGUID)(CryptGuid* out);
    CryptStatus (*QueryPluginProperties)(uint32_t* out);
    CryptStatus (*QueryAlgoList)(CryptGuid* list, uint32_t* count);
    CryptStatus (*QueryAlgoMode)(CryptGuid algorithm, uint32_t mode, CryptAlgoInfo* out);
    CryptStatus (*CreateContext)(CryptPluginContext* out, CryptGuid algorithm, uint32_t mode);
    CryptStatus (*DuplicateContext)(CryptPluginContext source, CryptGuid algorithm, uint32_t mode,
                                    CryptPluginContext* out);  // may be null
    CryptStatus (*DestroyContext)(CryptPluginContext context);
    CryptStatus (*QueryContext)(CryptPluginContext context, CryptAlgoInfo* out);
    CryptStatus (*LoadKey)(CryptPluginContext context, const void* key, uint32_t length);
    CryptStatus (*LoadIV)(CryptPluginContext context, const void* iv, uint32_t length);
    CryptStatus (*RetrieveIV)(CryptPluginContext context, void* iv);
    CryptStatus (*Encrypt)(CryptPluginContext context, void* buffer, uint32_t length);
    CryptStatus (*Decrypt)(CryptPluginContext context, void* buffer, uint32_t length);
    CryptStatus (*GetRandom)(void* buffer, uint32_t length);  // may be null
    void (*End)();
};
static_assert(sizeof(CryptPluginTable) == 16 * sizeof(void*));

inline constexpr uint32_t CRYPT_PLUGIN_VERSION = 0x10000;

// The one export of a cipher plug-in.
typedef CryptStatus (*CryptPluginEntryFn)(CryptPluginTable* table);

}  // extern "C"

// {14954777-654C-415C-982C-3B937FB74233}: passed to Crypt_GetRandom it stands
// for the plug-in chosen by Crypt_SetDefaultPlugin.
inline constexpr CryptGuid CRYPT_DEFAULT_PLUGIN_GUID = {
    0x14954777, 0x654C, 0x415C, {0x98, 0x2C, 0x3B, 0x93, 0x7F, 0xB7, 0x42, 0x33}};

inline bool operator==(const CryptGuid& a, const CryptGuid& b) {
    return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 && __builtin_memcmp(a.Data4, b.Data4, 8) == 0;
}
