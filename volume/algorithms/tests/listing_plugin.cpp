// A cipher plug-in that only describes algorithms, for the algorithm list's
// tests. The short build offers two ciphers with 16-byte keys and a hash;
// the long build offers one cipher with a 32-byte key besides them, listed
// twice (as a plug-in that serves an algorithm through two providers does).
// Nothing can be encrypted.
#include <cstring>

#include "cvcipher/crypt_types.h"
#include "tests/support/listing_plugin_ids.h"

#define TEST_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Algo {
    CryptGuid guid;
    const char* name;
    uint32_t mode;  // the only mode it is described in
    uint32_t keySize;
};

constexpr CryptGuid kSelf = {0xA1600001, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
constexpr Algo kAlgos[] = {
    {kListCipherShortA, "Short-A", CRYPT_MODE_CBC, 16},
#if defined(LISTING_PLUGIN_LONG)
    {kListCipherLong, "Long-256", CRYPT_MODE_CBC, 32},
#endif
    {kListHash, "Hash-1", CRYPT_MODE_NONE, 0},          {kListCipherShortB, "Short-B", CRYPT_MODE_CBC, 16},
#if defined(LISTING_PLUGIN_LONG)
    {kListCipherLong, "Long-256", CRYPT_MODE_CBC, 32},
#endif
};

const Algo* Find(const CryptGuid& guid) {
    for (const Algo& algo : kAlgos) {
        if (algo.guid == guid) return &algo;
    }
    return nullptr;
}

CryptStatus GetPluginGUID(CryptGuid* out) {
    *out = kSelf;
    return CRYPT_OK;
}

CryptStatus QueryPluginProperties(uint32_t* out) {
    *out = 0;
    return CRYPT_OK;
}

CryptStatus QueryAlgoList(CryptGuid* list, uint32_t* count) {
    constexpr uint32_t kCount = sizeof kAlgos / sizeof kAlgos[0];
    if (list != nullptr) {
        *count = *count < kCount ? *count : kCount;
        for (uint32_t i = 0; i < *count; ++i) list[i] = kAlgos[i].guid;
    } else {
        *count = kCount;
    }
    return CRYPT_OK;
}

CryptStatus QueryAlgoMode(CryptGuid guid, uint32_t mode, CryptAlgoInfo* out) {
    const Algo* algo = Find(guid);
    if (algo == nullptr || algo->mode != mode) return CRYPT_INVALID;
    std::memset(out, 0, sizeof *out);
    out->algorithm = guid;
    out->mode = mode;
    std::strcpy(out->algorithmName, algo->name);
    std::strcpy(out->modeName, mode == CRYPT_MODE_CBC ? "CBC" : "NONE");
    out->blockSize = mode == CRYPT_MODE_CBC ? 16 : 20;
    out->minKeySize = out->keySize = out->maxKeySize = algo->keySize;
    return CRYPT_OK;
}

CryptStatus Refuse() { return CRYPT_FAILURE; }
CryptStatus CreateContext(CryptPluginContext*, CryptGuid, uint32_t) { return Refuse(); }
CryptStatus DestroyContext(CryptPluginContext) { return Refuse(); }
CryptStatus QueryContext(CryptPluginContext, CryptAlgoInfo*) { return Refuse(); }
CryptStatus LoadKey(CryptPluginContext, const void*, uint32_t) { return Refuse(); }
CryptStatus RetrieveIV(CryptPluginContext, void*) { return Refuse(); }
CryptStatus Crypt(CryptPluginContext, void*, uint32_t) { return Refuse(); }
void End() {}

}  // namespace

TEST_EXPORT CryptStatus CryptPluginEntry(CryptPluginTable* t) {
    t->Version = CRYPT_PLUGIN_VERSION;
    t->GetPluginGUID = GetPluginGUID;
    t->QueryPluginProperties = QueryPluginProperties;
    t->QueryAlgoList = QueryAlgoList;
    t->QueryAlgoMode = QueryAlgoMode;
    t->CreateContext = CreateContext;
    t->DestroyContext = DestroyContext;
    t->QueryContext = QueryContext;
    t->LoadKey = LoadKey;
    t->LoadIV = LoadKey;
    t->RetrieveIV = RetrieveIV;
    t->Encrypt = Crypt;
    t->Decrypt = Crypt;
    t->End = End;
    return CRYPT_OK;
}
