/*
 * Declares the function behind each slot that CryptPluginEntry installs in the plug-in table.
 * Every one returns a CryptStatus except CSPEnd. The context slots work on a CryptPluginContext
 * made by CSPCreateContext or CSPDuplicateContext; the tests show a zero context is refused with
 * CRYPT_INVALID. A cipher context needs CSPLoadKey before its IV, encrypt and decrypt calls
 * succeed.
 */
#pragma once
// The functions behind the plug-in table's slots.
#include "cvcipher/crypt_types.h"

namespace cvalgcapi {

CryptStatus CSPGetPluginGUID(CryptGuid* out);
CryptStatus CSPQueryPluginProperties(uint32_t* out);
CryptStatus CSPQueryAlgoList(CryptGuid* list, uint32_t* count);
CryptStatus CSPQueryAlgoMode(CryptGuid algorithm, uint32_t mode, CryptAlgoInfo* info);
CryptStatus CSPCreateContext(CryptPluginContext* out, CryptGuid algorithm, uint32_t mode);
CryptStatus CSPDuplicateContext(CryptPluginContext source, CryptGuid algorithm, uint32_t mode, CryptPluginContext* out);
CryptStatus CSPDestroyContext(CryptPluginContext context);
CryptStatus CSPQueryContext(CryptPluginContext context, CryptAlgoInfo* info);
CryptStatus CSPLoadKey(CryptPluginContext context, const void* key, uint32_t length);
CryptStatus CSPLoadIV(CryptPluginContext context, const void* iv, uint32_t length);
CryptStatus CSPRetrieveIV(CryptPluginContext context, void* iv);
CryptStatus CSPEncrypt(CryptPluginContext context, void* buffer, uint32_t length);
CryptStatus CSPDecrypt(CryptPluginContext context, void* buffer, uint32_t length);
CryptStatus CSPGetRandom(void* buffer, uint32_t length);
void CSPEnd();

}  // namespace cvalgcapi
