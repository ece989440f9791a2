// The plug-in's single export.
#include "cryptplugins/cvalgcapi/algorithm_rows.h"
#include "cryptplugins/cvalgcapi/plugin_slots.h"

using namespace cvalgcapi;

// Stamps the table's version, points every slot at its CSP function, and only then calls
// CSPInitialize before reporting CRYPT_OK. A null table returns CRYPT_INVALID at once, so nothing
// is initialized.
extern "C" __attribute__((visibility("default"))) CryptStatus CryptPluginEntry(CryptPluginTable* table) {
    if (table == nullptr) return CRYPT_INVALID;
    table->Version = CRYPT_PLUGIN_VERSION;
    table->GetPluginGUID = CSPGetPluginGUID;
    table->QueryPluginProperties = CSPQueryPluginProperties;
    table->QueryAlgoList = CSPQueryAlgoList;
    table->QueryAlgoMode = CSPQueryAlgoMode;
    table->CreateContext = CSPCreateContext;
    table->DuplicateContext = CSPDuplicateContext;
    table->DestroyContext = CSPDestroyContext;
    table->QueryContext = CSPQueryContext;
    table->LoadKey = CSPLoadKey;
    table->LoadIV = CSPLoadIV;
    table->RetrieveIV = CSPRetrieveIV;
    table->Encrypt = CSPEncrypt;
    table->Decrypt = CSPDecrypt;
    table->GetRandom = CSPGetRandom;
    table->End = CSPEnd;
    // The test fixture calls CSPInitialize again after it changes CRYVANE_CAPI_PROVIDERS, so this
    // call may run more than once in a process.
    CSPInitialize();
    return CRYPT_OK;
}
