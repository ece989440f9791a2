#pragma once
// The functions behind the plug-in table's slots: each translates GUIDs and
// modes to library numbers, calls the library, and maps its status.
#include "cvcipher/crypt_types.h"

namespace cvalgopen {

CryptStatus CrlbGetPluginGUID(CryptGuid* out);
CryptStatus CrlbQueryPluginProperties(uint32_t* out);
CryptStatus CrlbQueryAlgoList(CryptGuid* list, uint32_t* count);
CryptStatus CrlbQueryAlgoMode(CryptGuid algorithm, uint32_t mode, CryptAlgoInfo* info);
CryptStatus CrlbCreateContext(CryptPluginContext* out, CryptGuid algorithm, uint32_t mode);
CryptStatus CrlbDestroyContext(CryptPluginContext context);
CryptStatus CrlbQueryContext(CryptPluginContext context, CryptAlgoInfo* info);
CryptStatus CrlbLoadKey(CryptPluginContext context, const void* key, uint32_t length);
CryptStatus CrlbLoadIV(CryptPluginContext context, const void* iv, uint32_t length);
CryptStatus CrlbRetrieveIV(CryptPluginContext context, void* iv);
CryptStatus CrlbEncrypt(CryptPluginContext context, void* buffer, uint32_t length);
CryptStatus CrlbDecrypt(CryptPluginContext context, void* buffer, uint32_t length);
CryptStatus CrlbGetRandom(void* buffer, uint32_t length);
void CrlbEnd();

}  // namespace cvalgopen
