#pragma once
// The cipher host's exports (libcvcipher.so). Every export returns a
// CryptStatus unless said otherwise.
#include "cvcipher/crypt_types.h"

#define CRYPT_API extern "C" __attribute__((visibility("default")))

// Loads the plug-ins of a folder on the first call; always 0. Crypt_InitW takes
// UTF-16 text (the product's wide text), Crypt_InitA UTF-8.
CRYPT_API CryptStatus Crypt_InitA(const char* folder);
CRYPT_API CryptStatus Crypt_InitW(const char16_t* folder);
CRYPT_API void Crypt_End();

CRYPT_API CryptStatus Crypt_QueryAlgoList(CryptGuid* list, uint32_t* count);
CRYPT_API CryptStatus Crypt_QueryAlgoMode(CryptGuid algorithm, uint32_t mode, CryptAlgoInfo* info);
CRYPT_API CryptStatus Crypt_QueryAlgoPlugin(CryptGuid algorithm, CryptGuid* plugin);
CRYPT_API CryptStatus Crypt_QueryPluginProperties(CryptGuid plugin, uint32_t* properties);
CRYPT_API void Crypt_SetDefaultPlugin(CryptGuid plugin);
CRYPT_API CryptStatus Crypt_GetRandom(CryptGuid plugin, void* buffer, uint32_t length);

CRYPT_API CryptStatus Crypt_CreateContext(CryptContextHandle* handle, CryptGuid algorithm, uint32_t mode);
CRYPT_API CryptStatus Crypt_DuplicateContext(CryptContextHandle handle, CryptContextHandle* newHandle);
CRYPT_API CryptStatus Crypt_DestroyContext(CryptContextHandle handle);
CRYPT_API CryptStatus Crypt_QueryContext(CryptContextHandle handle, CryptAlgoInfo* info);
CRYPT_API CryptStatus Crypt_LoadKey(CryptContextHandle handle, const void* key, uint32_t length);
CRYPT_API CryptStatus Crypt_LoadIV(CryptContextHandle handle, const void* iv, uint32_t length);
CRYPT_API CryptStatus Crypt_RetrieveIV(CryptContextHandle handle, void* iv);
CRYPT_API CryptStatus Crypt_Encrypt(CryptContextHandle handle, void* buffer, uint32_t length);
CRYPT_API CryptStatus Crypt_Decrypt(CryptContextHandle handle, void* buffer, uint32_t length);

// Derives a key from a password and salt with the hash algorithm and loads it
// into the context.
CRYPT_API CryptStatus Crypt_DeriveKey(CryptContextHandle handle, CryptGuid hashAlgorithm, const void* password,
                                      uint32_t passwordLength, const void* salt, uint32_t saltLength);
