// A small cipher plug-in for the host's tests. Built in two variants that share
// one algorithm, so the tests can see which plug-in serves what:
//   A: algorithms X and SHARED; no DuplicateContext, no GetRandom.
//   B: algorithms SHARED and Z; DuplicateContext and GetRandom (fills 0xB7).
// A third, WIDE, has one algorithm of a 256-byte key and a 64-byte block and
// IV, for the re-encryption's tests of headers of another length.
// The "cipher" XORs the data with the key and the IV: enough to tell contexts apart.
#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "cvcipher/crypt_types.h"
#include "cvcipher/tests/test_plugin_ids.h"

// C linkage and default visibility let the host and the tests find these by their plain names
// through dlsym.
#define TEST_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

#if defined(TEST_PLUGIN_B)
// SHARED is listed by both A and B, so both plug-ins offer it.
constexpr CryptGuid kSelf = kTestPluginB;
constexpr CryptGuid kAlgos[] = {kTestAlgoShared, kTestAlgoZ};
constexpr const char* kName = "TEST:B";
#elif defined(TEST_PLUGIN_WIDE)
constexpr CryptGuid kSelf = kTestPluginWide;
constexpr CryptGuid kAlgos[] = {kTestAlgoWide};
constexpr const char* kName = "TEST:WIDE";
#else
constexpr CryptGuid kSelf = kTestPluginA;
constexpr CryptGuid kAlgos[] = {kTestAlgoX, kTestAlgoShared};
constexpr const char* kName = "TEST:A";
#endif
#if defined(TEST_PLUGIN_WIDE)
// The wide variant takes its key, block and IV lengths from the shared ids header; the others use
// a 16-byte key and IV.
constexpr uint32_t kKeySize = kTestWideKeySize;
constexpr uint32_t kIvSize = kTestWideBlockSize;
#else
constexpr uint32_t kKeySize = 16;
constexpr uint32_t kIvSize = kTestIvSize;
#endif
constexpr uint32_t kAlgoCount = sizeof kAlgos / sizeof kAlgos[0];

// One per CreateContext; the key stays empty until LoadKey, and the IV starts zeroed.
struct Context {
    CryptGuid algorithm;
    uint32_t mode;
    std::vector<uint8_t> key;
    uint8_t iv[kIvSize] = {};
};

// Live contexts, so End can free what callers left behind.
std::mutex gLiveLock;
// Every context between CreateContext and a successful DestroyContext; End deletes what is left
// and TestPluginLiveContexts reports the count.
std::set<Context*> gLive;
// Set through TestPluginRefuseDestroy; while it is true, DestroyContext fails and the context
// stays in gLive.
std::atomic<bool> gRefuseDestroy{false};

// A plug-in context is the Context pointer itself, cast to the integer handle type.
Context* From(CryptPluginContext context) { return reinterpret_cast<Context*>(context); }

bool Lists(const CryptGuid& algorithm) {
    for (const CryptGuid& algo : kAlgos)
        if (algo == algorithm) return true;
    return false;
}

// Every algorithm and mode gets the same sizes, with minimum, maximum and default equal, and the
// mode name is CBC whatever mode was asked for.
void Describe(const CryptGuid& algorithm, uint32_t mode, CryptAlgoInfo* out) {
    std::memset(out, 0, sizeof *out);
    out->algorithm = algorithm;
    out->mode = mode;
    std::strcpy(out->algorithmName, kName);
    std::strcpy(out->modeName, "CBC");
    out->blockSize = kIvSize;
    out->keySize = out->minKeySize = out->maxKeySize = kKeySize;
    out->ivSize = out->minIVSize = out->maxIVSize = kIvSize;
}

CryptStatus GetPluginGUID(CryptGuid* out) {
    *out = kSelf;
    return CRYPT_OK;
}

CryptStatus QueryPluginProperties(uint32_t* out) {
    *out = 0;
    return CRYPT_OK;
}

// A null list asks only for the count; otherwise at most *count GUIDs are copied and *count
// becomes the number copied, so variant A asked for 1 gives only X.
CryptStatus QueryAlgoList(CryptGuid* list, uint32_t* count) {
    if (list == nullptr) {
        *count = kAlgoCount;
        return CRYPT_OK;
    }
    const uint32_t copied = *count < kAlgoCount ? *count : kAlgoCount;
    std::memcpy(list, kAlgos, copied * sizeof(CryptGuid));
    *count = copied;
    return CRYPT_OK;
}

CryptStatus QueryAlgoMode(CryptGuid algorithm, uint32_t mode, CryptAlgoInfo* out) {
    if (!Lists(algorithm)) return CRYPT_INVALID;
    Describe(algorithm, mode, out);
    return CRYPT_OK;
}

CryptStatus CreateContext(CryptPluginContext* out, CryptGuid algorithm, uint32_t mode) {
    if (!Lists(algorithm)) return CRYPT_INVALID;
    // The context is built before the lock is taken; only the insertion into gLive needs it.
    auto* context = new Context{algorithm, mode, {}, {}};
    std::lock_guard lock(gLiveLock);
    gLive.insert(context);
    *out = reinterpret_cast<CryptPluginContext>(context);
    return CRYPT_OK;
}

// Only variant B puts this in its table. It ignores the source context and makes a fresh one, so
// neither key nor IV is carried over.
[[maybe_unused]] CryptStatus DuplicateContext(CryptPluginContext, CryptGuid algorithm, uint32_t mode,
                                              CryptPluginContext* out) {
    return CreateContext(out, algorithm, mode);
}

CryptStatus DestroyContext(CryptPluginContext context) {
    // The refusal comes before the erase, so a refused context stays counted and End still frees
    // it.
    if (gRefuseDestroy) return CRYPT_FAILURE;
    std::lock_guard lock(gLiveLock);
    gLive.erase(From(context));
    delete From(context);
    return CRYPT_OK;
}

CryptStatus QueryContext(CryptPluginContext context, CryptAlgoInfo* out) {
    Describe(From(context)->algorithm, From(context)->mode, out);
    return CRYPT_OK;
}

CryptStatus LoadKey(CryptPluginContext context, const void* key, uint32_t length) {
    // Any nonzero key length is taken, not only kKeySize.
    if (length == 0) return CRYPT_INVALID;
    const auto* bytes = static_cast<const uint8_t*>(key);
    From(context)->key.assign(bytes, bytes + length);
    return CRYPT_OK;
}

CryptStatus LoadIV(CryptPluginContext context, const void* iv, uint32_t length) {
    // The IV must be exactly kIvSize bytes long.
    if (length != kIvSize) return CRYPT_INVALID;
    std::memcpy(From(context)->iv, iv, kIvSize);
    return CRYPT_OK;
}

CryptStatus RetrieveIV(CryptPluginContext context, void* iv) {
    std::memcpy(iv, From(context)->iv, kIvSize);
    return CRYPT_OK;
}

// XOR is its own inverse, so this serves both Encrypt and Decrypt. Byte i is XORed with key[i mod
// key length] and iv[i mod kIvSize]; with a 16-byte key and IV, byte 17 uses key[1] and iv[1].
CryptStatus Crypt(CryptPluginContext context, void* buffer, uint32_t length) {
    Context* c = From(context);
    if (c->key.empty()) return CRYPT_FAILURE;
    auto* bytes = static_cast<uint8_t*>(buffer);
    for (uint32_t i = 0; i < length; ++i) bytes[i] ^= c->key[i % c->key.size()] ^ c->iv[i % kIvSize];
    return CRYPT_OK;
}

[[maybe_unused]] CryptStatus GetRandom(void* buffer, uint32_t length) {
    // Only variant B exports this; every byte becomes 0xB7.
    std::memset(buffer, 0xB7, length);
    return CRYPT_OK;
}

void End() {
    std::lock_guard lock(gLiveLock);
    for (Context* context : gLive) delete context;
    gLive.clear();
}

}  // namespace

// Fields not set here, such as DuplicateContext and GetRandom outside variant B, keep whatever the
// host put in the table.
TEST_EXPORT CryptStatus CryptPluginEntry(CryptPluginTable* t) {
    t->Version = CRYPT_PLUGIN_VERSION;
    t->GetPluginGUID = GetPluginGUID;
    t->QueryPluginProperties = QueryPluginProperties;
    t->QueryAlgoList = QueryAlgoList;
    t->QueryAlgoMode = QueryAlgoMode;
    t->CreateContext = CreateContext;
#if defined(TEST_PLUGIN_B)
    t->DuplicateContext = DuplicateContext;
    t->GetRandom = GetRandom;
#endif
    t->DestroyContext = DestroyContext;
    t->QueryContext = QueryContext;
    t->LoadKey = LoadKey;
    t->LoadIV = LoadIV;
    t->RetrieveIV = RetrieveIV;
    t->Encrypt = Crypt;
    t->Decrypt = Crypt;
    t->End = End;
    return CRYPT_OK;
}

// Test hooks, reached through dlsym on the loaded file.
TEST_EXPORT int TestPluginLiveContexts() {
    // The lock is taken because CreateContext and DestroyContext may change the set from other
    // threads.
    std::lock_guard lock(gLiveLock);
    return static_cast<int>(gLive.size());
}
TEST_EXPORT void TestPluginRefuseDestroy(bool refuse) { gRefuseDestroy = refuse; }
