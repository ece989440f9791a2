// Creating, duplicating and destroying contexts, and the calls on one context.
#include "cvcipher/crypt_api.h"
#include "cvcipher/host_logger.h"
#include "cvcipher/host_state.h"
#include "platform/memory/locked_memory.h"

using namespace cvcipher;

namespace {

// Hands the new plug-in context a handle, or destroys it when none is free.
CryptStatus BindNewContext(uint32_t plugin, CryptPluginContext context, CryptContextHandle* handle) {
    // Allocate returns 0 when all 999 handles are taken or the plug-in index cannot be tagged. The
    // new plug-in context is then destroyed rather than left with no handle. *handle is written
    // only on success.
    HostState& host = Host();
    const CryptContextHandle bound = host.handles.Allocate(plugin, context);
    if (bound == 0) {
        host.plugins.table(plugin).DestroyContext(context);
        return CRYPT_NO_MEMORY;
    }
    *handle = bound;
    return CRYPT_OK;
}

}  // namespace

// FindAlgoPlugin picks the plug-in. Any failure status from its CreateContext is returned
// unchanged, and a handle is bound only after success.
CRYPT_API CryptStatus Crypt_CreateContext(CryptContextHandle* handle, CryptGuid algorithm, uint32_t mode) {
    if (handle == nullptr) return CRYPT_INVALID;
    const PluginSet& plugins = Host().plugins;
    const auto plugin = plugins.FindAlgoPlugin(algorithm);
    if (!plugin) return CRYPT_INVALID;
    CryptPluginContext context = 0;
    const CryptStatus status = plugins.table(*plugin).CreateContext(&context, algorithm, mode);
    if (status != CRYPT_OK) return status;
    return BindNewContext(*plugin, context, handle);
}

// Reads the source's algorithm and mode, then uses the plug-in's DuplicateContext when it has one.
// Otherwise CreateContext makes the copy; it takes no source argument, so no state of the source
// can reach the new context.
CRYPT_API CryptStatus Crypt_DuplicateContext(CryptContextHandle handle, CryptContextHandle* newHandle) {
    BoundContext bound;
    if (newHandle == nullptr || !LookupContext(handle, bound)) return CRYPT_INVALID;
    const CryptPluginTable& t = *bound.table;
    CryptAlgoInfo info{};
    CryptStatus status = t.QueryContext(bound.context, &info);
    // Only the algorithm and mode are needed; a finished hash is not kept around.
    const CryptGuid algorithm = info.algorithm;
    const uint32_t mode = info.mode;
    // The wipe comes before the status check so that info is cleared on both the failure and the
    // success path.
    cv::mem::SecureWipe(&info, sizeof info);
    if (status != CRYPT_OK) return status;
    CryptPluginContext copy = 0;
    status = t.DuplicateContext ? t.DuplicateContext(bound.context, algorithm, mode, &copy)
                                : t.CreateContext(&copy, algorithm, mode);
    if (status != CRYPT_OK) return status;
    return BindNewContext(bound.plugin, copy, newHandle);
}

// BeginRemove marks the handle busy, so concurrent lookups and removals of it fail. The plug-in
// index is checked against the plug-in count before its table is used.
CRYPT_API CryptStatus Crypt_DestroyContext(CryptContextHandle handle) {
    HostState& host = Host();
    ContextRef ref;
    if (!host.handles.BeginRemove(handle, ref) || ref.plugin >= host.plugins.size()) return CRYPT_INVALID;
    const CryptStatus status = host.plugins.table(ref.plugin).DestroyContext(ref.context);
    // A context the plug-in refused to destroy keeps its handle, so the caller may retry.
    if (status == CRYPT_OK)
        host.handles.FinishRemove(handle);
    else
        host.handles.CancelRemove(handle, ref);
    return status;
}

CRYPT_API CryptStatus Crypt_QueryContext(CryptContextHandle handle, CryptAlgoInfo* info) {
    BoundContext bound;
    if (info == nullptr || !LookupContext(handle, bound)) return CRYPT_INVALID;
    return bound.table->QueryContext(bound.context, info);
}

// A null key passes only with length 0. The log records the length, never the key bytes.
CRYPT_API CryptStatus Crypt_LoadKey(CryptContextHandle handle, const void* key, uint32_t length) {
    BoundContext bound;
    if ((key == nullptr && length != 0) || !LookupContext(handle, bound)) return CRYPT_INVALID;
    CV_LOG(HostLogger(), "Crypt_LoadKey: key length=%u\n", length);
    return bound.table->LoadKey(bound.context, key, length);
}

CRYPT_API CryptStatus Crypt_LoadIV(CryptContextHandle handle, const void* iv, uint32_t length) {
    BoundContext bound;
    if ((iv == nullptr && length != 0) || !LookupContext(handle, bound)) return CRYPT_INVALID;
    return bound.table->LoadIV(bound.context, iv, length);
}

// No length is passed, so how many bytes are written to iv is up to the plug-in.
CRYPT_API CryptStatus Crypt_RetrieveIV(CryptContextHandle handle, void* iv) {
    BoundContext bound;
    if (iv == nullptr || !LookupContext(handle, bound)) return CRYPT_INVALID;
    return bound.table->RetrieveIV(bound.context, iv);
}

CRYPT_API CryptStatus Crypt_Encrypt(CryptContextHandle handle, void* buffer, uint32_t length) {
    BoundContext bound;
    if ((buffer == nullptr && length != 0) || !LookupContext(handle, bound)) return CRYPT_INVALID;
    return bound.table->Encrypt(bound.context, buffer, length);
}

CRYPT_API CryptStatus Crypt_Decrypt(CryptContextHandle handle, void* buffer, uint32_t length) {
    BoundContext bound;
    if ((buffer == nullptr && length != 0) || !LookupContext(handle, bound)) return CRYPT_INVALID;
    // The status is held in a local so it can be traced before being returned unchanged.
    const CryptStatus status = bound.table->Decrypt(bound.context, buffer, length);
    // Once per sector of a mounted disk: written only while tracing.
    CV_TRACE(HostLogger(), "Crypt_Decrypt returns %d\n", static_cast<int>(status));
    return status;
}
