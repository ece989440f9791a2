#include "platform/cryptlib/cryptlib.h"

#include <openssl/rand.h>

#include <atomic>
#include <mutex>

#include "platform/cryptlib/cipher_context.h"
#include "platform/cryptlib/context_table.h"
#include "platform/cryptlib/digest_context.h"
#include "platform/cryptlib/provider_catalog.h"

namespace cv::cryptlib {
namespace {

// The library's process-wide state, as with the library it stands in for.
// End releases everything; nothing is freed by destructors, since at process
// exit OpenSSL may already have shut down.
struct Library {
    std::mutex lifecycle;
    std::atomic<bool> initialised{false};
    ProviderCatalog catalog;
    ContextTable contexts;
};

Library& State() {
    static Library library;
    return library;
}

bool Initialised() { return State().initialised.load(std::memory_order_acquire); }

// The algorithm when it is offered in the mode, else null.
const Algorithm* OfferedAlgorithm(int algorithm, int mode) {
    const Algorithm* algo = FindAlgorithm(algorithm);
    return algo != nullptr && State().catalog.Offers(*algo, mode) ? algo : nullptr;
}

std::unique_ptr<Context> MakeContext(const Algorithm& algo, int mode) {
    const ProviderCatalog& catalog = State().catalog;
    if (algo.kind == AlgoKind::Hash || algo.kind == AlgoKind::Mac) {
        auto digest = std::make_unique<DigestContext>(algo, catalog);
        if (!digest->Start()) return nullptr;
        return digest;
    }
    return std::make_unique<CipherContext>(algo, mode, catalog);
}

}  // namespace

Status Init() {
    Library& lib = State();
    std::lock_guard lock(lib.lifecycle);
    if (lib.initialised.load()) return kErrorInited;
    if (!lib.catalog.Load()) return kErrorFailed;
    lib.initialised.store(true, std::memory_order_release);
    return kOk;
}

Status End() {
    Library& lib = State();
    std::lock_guard lock(lib.lifecycle);
    if (!lib.initialised.load()) return kErrorNotInited;
    lib.initialised.store(false, std::memory_order_release);
    lib.contexts.Clear();
    lib.catalog.Unload();
    return kOk;
}

Status QueryAlgoMode(int algorithm, int mode, QueryInfo* info) {
    if (!Initialised()) return kErrorNotInited;
    const Algorithm* algo = OfferedAlgorithm(algorithm, mode);
    if (algo == nullptr) return kErrorNotAvail;
    if (info != nullptr) DescribeAlgorithm(*algo, mode, *info);
    return kOk;
}

Status CreateContext(Handle* context, int algorithm, int mode) {
    if (!Initialised()) return kErrorNotInited;
    if (context == nullptr) return kErrorParam1;
    const Algorithm* algo = OfferedAlgorithm(algorithm, mode);
    if (algo == nullptr) return kErrorNotAvail;
    std::unique_ptr<Context> made = MakeContext(*algo, mode);
    if (made == nullptr) return kErrorFailed;
    const Handle handle = State().contexts.Insert(std::move(made));
    if (handle == 0) return kErrorMemory;
    *context = handle;
    return kOk;
}

Status DestroyContext(Handle context) { return State().contexts.Remove(context) ? kOk : kErrorParam1; }

Status QueryContext(Handle context, QueryInfo* info) {
    Context* found = State().contexts.Find(context);
    if (found == nullptr) return kErrorParam1;
    if (info == nullptr) return kErrorParam2;
    found->Query(*info);
    return kOk;
}

Status LoadKey(Handle context, const void* key, uint32_t length) {
    Context* found = State().contexts.Find(context);
    return found == nullptr ? kErrorParam1 : found->LoadKey(key, length);
}

Status LoadIV(Handle context, const void* iv, uint32_t length) {
    Context* found = State().contexts.Find(context);
    return found == nullptr ? kErrorParam1 : found->LoadIV(iv, length);
}

Status RetrieveIV(Handle context, void* iv) {
    Context* found = State().contexts.Find(context);
    return found == nullptr ? kErrorParam1 : found->RetrieveIV(iv);
}

Status Encrypt(Handle context, void* buffer, uint32_t length) {
    Context* found = State().contexts.Find(context);
    return found == nullptr ? kErrorParam1 : found->Encrypt(buffer, length);
}

Status Decrypt(Handle context, void* buffer, uint32_t length) {
    Context* found = State().contexts.Find(context);
    return found == nullptr ? kErrorParam1 : found->Decrypt(buffer, length);
}

Status GetRandom(void* buffer, uint32_t length) {
    if (!Initialised()) return kErrorNotInited;
    if (buffer == nullptr && length != 0) return kErrorParam1;
    auto* data = static_cast<unsigned char*>(buffer);
    for (uint32_t done = 0; done < length;) {
        const uint32_t slice = length - done < kMaxSlice ? length - done : kMaxSlice;
        // The process's own generator, not one of the library's context:
        // OpenSSL keeps a thread's generator of a context until the thread
        // ends and frees it through the context, which End may have freed
        // by then (the crash came at process exit, after the last unload).
        if (RAND_bytes_ex(nullptr, data + done, slice, 0) != 1) return kErrorRandom;
        done += slice;
    }
    return kOk;
}

}  // namespace cv::cryptlib
