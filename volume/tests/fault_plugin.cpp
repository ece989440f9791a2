// A cipher plug-in for the header's failure tests: it serves every call
// through the real cryptlib plug-in and fails the one call the test picks,
// so each cipher-host step of a header operation can fail on its own.
#include <dlfcn.h>

#include <mutex>
#include <set>

#include "cvcipher/crypt_types.h"
#include "volume/tests/fault_plugin_control.h"

#define FAULT_EXPORT extern "C" __attribute__((visibility("default")))

using cv::volume::testing::FaultSlot;

namespace {

CryptPluginTable gReal{};
void* gLibrary = nullptr;

std::mutex gLock;
FaultSlot gSlot = FaultSlot::None;
uint32_t gCalls = 0;
uint32_t gFailAt = 0;
std::set<CryptPluginContext> gCipherContexts;

// Counts a call of the slot; true when it is the call to fail.
bool Fails(FaultSlot slot) {
    std::lock_guard lock(gLock);
    return slot == gSlot && ++gCalls == gFailAt;
}

bool FailsOnCipher(FaultSlot slot, CryptPluginContext context) {
    {
        std::lock_guard lock(gLock);
        if (gCipherContexts.count(context) == 0) return false;
    }
    return Fails(slot);
}

CryptStatus CreateContext(CryptPluginContext* out, CryptGuid algorithm, uint32_t mode) {
    const bool cipher = mode != CRYPT_MODE_NONE;
    if (cipher && Fails(FaultSlot::CreateContext)) return CRYPT_FAILURE;
    CryptStatus status = gReal.CreateContext(out, algorithm, mode);
    if (status == CRYPT_OK && cipher) {
        std::lock_guard lock(gLock);
        gCipherContexts.insert(*out);
    }
    return status;
}

CryptStatus DestroyContext(CryptPluginContext context) {
    CryptStatus status = gReal.DestroyContext(context);
    if (status == CRYPT_OK) {
        std::lock_guard lock(gLock);
        gCipherContexts.erase(context);
    }
    return status;
}

CryptStatus LoadKey(CryptPluginContext context, const void* key, uint32_t length) {
    return FailsOnCipher(FaultSlot::LoadKey, context) ? CRYPT_FAILURE : gReal.LoadKey(context, key, length);
}

CryptStatus LoadIV(CryptPluginContext context, const void* iv, uint32_t length) {
    return FailsOnCipher(FaultSlot::LoadIV, context) ? CRYPT_FAILURE : gReal.LoadIV(context, iv, length);
}

CryptStatus Encrypt(CryptPluginContext context, void* buffer, uint32_t length) {
    return FailsOnCipher(FaultSlot::Encrypt, context) ? CRYPT_FAILURE : gReal.Encrypt(context, buffer, length);
}

CryptStatus Decrypt(CryptPluginContext context, void* buffer, uint32_t length) {
    return FailsOnCipher(FaultSlot::Decrypt, context) ? CRYPT_FAILURE : gReal.Decrypt(context, buffer, length);
}

CryptStatus GetRandom(void* buffer, uint32_t length) {
    return Fails(FaultSlot::GetRandom) ? CRYPT_FAILURE : gReal.GetRandom(buffer, length);
}

void End() {
    if (gReal.End) gReal.End();
    dlclose(gLibrary);
    std::lock_guard lock(gLock);
    gCipherContexts.clear();
}

}  // namespace

FAULT_EXPORT CryptStatus CryptPluginEntry(CryptPluginTable* table) {
    gLibrary = dlopen(VOLUME_REAL_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    auto entry = gLibrary ? reinterpret_cast<CryptPluginEntryFn>(dlsym(gLibrary, "CryptPluginEntry")) : nullptr;
    if (entry == nullptr) return CRYPT_FAILURE;  // the empty table makes the host refuse this plug-in
    CryptStatus status = entry(&gReal);
    *table = gReal;
    // Without DuplicateContext the host makes every context through CreateContext, where it is counted.
    table->DuplicateContext = nullptr;
    table->CreateContext = CreateContext;
    table->DestroyContext = DestroyContext;
    table->LoadKey = LoadKey;
    table->LoadIV = LoadIV;
    table->Encrypt = Encrypt;
    table->Decrypt = Decrypt;
    table->GetRandom = gReal.GetRandom ? GetRandom : nullptr;
    table->End = End;
    return status;
}

FAULT_EXPORT void VolumeFaultArm(FaultSlot slot, uint32_t failAt) {
    std::lock_guard lock(gLock);
    gSlot = slot;
    gCalls = 0;
    gFailAt = failAt;
}

FAULT_EXPORT uint32_t VolumeFaultCalls() {
    std::lock_guard lock(gLock);
    return gCalls;
}
