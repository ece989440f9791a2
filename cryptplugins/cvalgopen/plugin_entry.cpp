// The plug-in's single export.
#include "cryptplugins/cvalgopen/plugin_slots.h"
#include "platform/cryptlib/cryptlib.h"

using namespace cvalgopen;

// Fills the table, then starts the library; the library's status is returned
// as it is (the host does not look at it). The slots work either way: when
// the library failed to start they report its refusals.
extern "C" __attribute__((visibility("default"))) CryptStatus CryptPluginEntry(CryptPluginTable* table) {
    if (table == nullptr) return CRYPT_INVALID;
    table->Version = CRYPT_PLUGIN_VERSION;
    table->GetPluginGUID = CrlbGetPluginGUID;
    table->QueryPluginProperties = CrlbQueryPluginProperties;
    table->QueryAlgoList = CrlbQueryAlgoList;
    table->QueryAlgoMode = CrlbQueryAlgoMode;
    table->CreateContext = CrlbCreateContext;
    table->DuplicateContext = nullptr;  // the host creates a fresh context instead
    table->DestroyContext = CrlbDestroyContext;
    table->QueryContext = CrlbQueryContext;
    table->LoadKey = CrlbLoadKey;
    table->LoadIV = CrlbLoadIV;
    table->RetrieveIV = CrlbRetrieveIV;
    table->Encrypt = CrlbEncrypt;
    table->Decrypt = CrlbDecrypt;
    table->GetRandom = CrlbGetRandom;
    table->End = CrlbEnd;
    return static_cast<CryptStatus>(cv::cryptlib::Init());
}
