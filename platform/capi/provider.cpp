// Provider contexts: acquisition, references, algorithm enumeration, random data.
#include <cstring>

#include "platform/base/text.h"
#include "platform/base/win32_errors.h"
#include "platform/capi/capi.h"
#include "platform/capi/objects.h"
#include "platform/capi/openssl_context.h"

namespace cv::capi {

// Matches the first known provider by name, without case. A known but absent provider and an
// unknown name both give keyset-not-defined, and a present provider of the wrong type gives a type
// mismatch. The new context starts with one reference.
uint32_t AcquireVerifyContext(std::string_view providerName, uint32_t providerType, ProviderHandle& out) {
    out = nullptr;
    for (const ProviderSpec& desc : KnownProviders()) {
        if (!EqualsNoCase(desc.name, providerName)) continue;
        if (!ProviderPresent(desc)) return kNteKeysetNotDef;
        if (desc.type != providerType) return kNteProvTypeNoMatch;
        out = new (std::nothrow) ProviderObject{&desc};
        return out ? 0 : kNteNoMemory;
    }
    return kNteKeysetNotDef;
}

uint32_t AddRef(ProviderHandle provider) {
    if (!provider) return win32::kInvalidParameter;
    provider->references.fetch_add(1);
    return 0;
}

uint32_t Release(ProviderHandle provider) {
    if (!provider) return win32::kInvalidParameter;
    // Only the release that drops the count from 1 deletes the object.
    if (provider->references.fetch_sub(1) == 1) delete provider;
    return 0;
}

uint32_t EnumAlgorithms(ProviderHandle provider, bool first, EnumeratedAlgorithm& out) {
    if (!provider) return win32::kInvalidParameter;
    // The cursor lives in the context, so all enumerations on one handle share it; first restarts
    // it.
    if (first) provider->enumCursor = 0;
    const auto algorithms = provider->desc->algorithms;
    // After the last algorithm, calls keep returning no-more-items until restarted.
    if (provider->enumCursor >= algorithms.size()) return win32::kNoMoreItems;
    const AlgorithmSpec& algorithm = *algorithms[provider->enumCursor++];
    out.algId = algorithm.id;
    out.bitLength = algorithm.enumBits;
    out.name = algorithm.name;
    return 0;
}

uint32_t GenRandom(ProviderHandle provider, std::span<uint8_t> out) {
    if (!provider || (!out.data() && !out.empty())) return win32::kInvalidParameter;
    // The bytes come from the layer's own OpenSSL context, whichever provider is passed.
    return RandomBytes(out.data(), out.size()) ? 0 : kNteFail;
}

uint32_t CopyParam(const void* value, uint32_t size, std::span<uint8_t> out, uint32_t& length) {
    length = size;
    // An empty span is a size query: length is set, 0 is returned and nothing is copied.
    if (out.empty()) return 0;
    // A short buffer gets more data, with length still naming the size needed, such as 4 for a
    // 32-bit value.
    if (out.size() < size) return win32::kMoreData;
    std::memcpy(out.data(), value, size);
    return 0;
}

uint32_t CopyParam(uint32_t value, std::span<uint8_t> out, uint32_t& length) {
    return CopyParam(&value, sizeof value, out, length);
}

}  // namespace cv::capi
