/*
 * Fills a CryptAlgoInfo for one algorithm row in one host mode by asking the provider.
 * CSPQueryAlgoModeEx maps the mode, takes a provider reference, zeroes the output and names the
 * algorithm from the provider's enumeration. A hash row then gets a hash object whose size is
 * read. A cipher row gets a key derived from an empty SHA-1 hash; the mode is set on that key, and
 * its key and block lengths are read. Each provider call repeats while busy, and Scoped owners
 * free every handle on early returns.
 */
#include "cryptplugins/cvalgcapi/query_algo_mode.h"

#include <cstdio>
#include <cstring>

#include "cryptplugins/cvalgcapi/csp_errors.h"
#include "cryptplugins/cvalgcapi/plugin_log.h"
#include "cryptplugins/cvalgcapi/scoped_handles.h"

namespace cvalgcapi {
namespace {

using namespace cv::capi;

// The 4-byte value is itself the output buffer, so the provider writes straight into it. The
// reported length is discarded.
uint32_t ReadDword(const auto& get, uint32_t& value) {
    uint32_t length = 0;
    return RetryWhileBusy([&] { return get({reinterpret_cast<uint8_t*>(&value), sizeof value}, length); });
}

// "MSFT:" and the provider's own name of the algorithm, from its enumeration.
uint32_t AlgorithmName(ProviderHandle provider, AlgId algId, char (&name)[256]) {
    EnumeratedAlgorithm entry;
    // Walks the enumeration from the first entry until the row's algId turns up. If the provider
    // never lists it, the loop ends only when EnumAlgorithms returns an error, and that error is
    // returned.
    for (bool first = true;; first = false) {
        if (uint32_t error = RetryWhileBusy([&] { return EnumAlgorithms(provider, first, entry); })) return error;
        if (entry.algId == algId) break;
    }
    // snprintf truncates an over-long provider name so it fits the 256-byte field with its NUL.
    std::snprintf(name, sizeof name, "MSFT:%s", entry.name.c_str());
    return 0;
}

uint32_t DescribeHash(const AlgorithmRow& row, ProviderHandle provider, CryptAlgoInfo& out) {
    ScopedHash hash;
    if (uint32_t error = RetryWhileBusy([&] { return CreateHash(provider, row.algId, hash.out()); })) return error;
    return ReadDword([&](std::span<uint8_t> o, uint32_t& l) { return GetHashParam(hash.get(), kHpHashSize, o, l); },
                     out.blockSize);
}

uint32_t DescribeCipher(const AlgorithmRow& row, ProviderHandle provider, uint32_t providerMode, CryptAlgoInfo& out) {
    ScopedHash hash;
    ScopedKey key;
    // Key derivation needs a hash handle, so a SHA-1 hash with no data is made whatever the row's
    // algorithm.
    if (uint32_t error = RetryWhileBusy([&] { return CreateHash(provider, kAlgSha1, hash.out()); })) return error;
    if (uint32_t error = RetryWhileBusy([&] { return DeriveKey(provider, row.algId, hash.get(), key.out()); }))
        return error;
    // The mode is passed to the provider as the raw 4 bytes of providerMode.
    const std::span<const uint8_t> mode{reinterpret_cast<const uint8_t*>(&providerMode), sizeof providerMode};
    if (uint32_t error = RetryWhileBusy([&] { return SetKeyParam(key.get(), kKpMode, mode); })) return error;
    uint32_t keyBits = 0, blockBits = 0;
    // param(id) builds a getter for ReadDword. It captures id by value because param's argument is
    // gone once param returns, while key lives until this function ends.
    auto param = [&](uint32_t id) {
        return [&, id](std::span<uint8_t> o, uint32_t& l) { return GetKeyParam(key.get(), id, o, l); };
    };
    if (uint32_t error = ReadDword(param(kKpKeyLen), keyBits)) return error;
    if (uint32_t error = ReadDword(param(kKpBlockLen), blockBits)) return error;
    // Only one derived key length is known, so min, current and max are all set from it; for
    // example, 256 bits gives 32 bytes.
    out.minKeySize = out.keySize = out.maxKeySize = keyBits / 8;
    // For example, 128 block bits give 16 and 64 give 8. Any value over 2055 bits is capped at
    // 256, since 2056 bits would give 257.
    out.blockSize = blockBits > 2055 ? 256 : blockBits / 8;
    // IV sizes follow the block size but stop at 64, since 520 bits would give 65.
    out.minIVSize = out.ivSize = out.maxIVSize = blockBits >= 520 ? 64 : blockBits / 8;
    return 0;
}

}  // namespace

uint32_t CSPQueryAlgoModeEx(const AlgorithmRow& row, ProviderHandle provider, uint32_t hostMode, CryptAlgoInfo& out) {
    CV_LOG(PluginLogger(), "CSPQueryAlgoModeEx(%s, %u)\n", GuidText(row.guid).c_str(), hostMode);
    uint32_t providerMode = 0;
    // An unmappable mode returns 87, which CSPMapError turns into CRYPT_INVALID.
    if (!CSPMapMode(hostMode, providerMode)) return cv::win32::kInvalidParameter;
    // The reference is taken before any other step, so the ScopedProvider below releases it on
    // every return path.
    if (uint32_t error = RetryWhileBusy([&] { return AddRef(provider); })) return error;
    ScopedProvider reference(provider);

    // Zeroing first leaves hashValue and any unset size at 0; the tests expect 32 zero bytes in
    // hashValue.
    std::memset(&out, 0, sizeof out);
    out.algorithm = row.guid;
    out.mode = hostMode;
    if (uint32_t error = AlgorithmName(provider, row.algId, out.algorithmName)) return error;
    std::snprintf(out.modeName, sizeof out.modeName, "%s", ModeName(providerMode));
    CV_LOG(PluginLogger(), "Algo name = %s, mode name = %s\n", out.algorithmName, out.modeName);

    // Hash rows accept only CRYPT_MODE_NONE, and cipher rows accept every mapped mode except it.
    // This check runs after naming, so an enumeration error takes precedence over a mode mismatch.
    if ((hostMode == CRYPT_MODE_NONE) != row.isHash) return cv::win32::kInvalidParameter;
    const uint32_t error =
        row.isHash ? DescribeHash(row, provider, out) : DescribeCipher(row, provider, providerMode, out);
    if (error) return error;
    CV_LOG(PluginLogger(), "CSPQueryAlgoModeEx returns OK(0x%x)\n", 0u);
    return 0;
}

}  // namespace cvalgcapi
