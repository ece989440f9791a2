/*
 * Resolves the default plug-in, ciphers and hash for new volumes from string values under the
 * machine settings key. When a value is missing or malformed, or names something the host rejects,
 * it falls back to what the cipher host actually offers. The readers parse braced GUIDs with
 * ParseBracedGuid. The fallbacks use the algorithm lists' strongest-entry rankings and a probe of
 * each plug-in's random source. WriteMissingBaseDefaults computes the same fallbacks and stores
 * those not yet present, so later reads find them directly.
 */
#include "volume/algorithms/base_algorithms.h"

#include <string>
#include <vector>

#include "cvcipher/crypt_api.h"
#include "platform/base/win32_errors.h"
#include "volume/algorithms/algo_list.h"
#include "volume/algorithms/guid_text.h"
#include "volume/settings/registry_layer.h"

namespace cv::volume {
namespace {

constexpr const char* kBasePlugin = "BaseCryptPlugin";

bool HasRandomSource(const CryptGuid& plugin) {
    uint8_t probe = 0;
    // One byte is enough to learn whether the plug-in can produce random data.
    return Crypt_GetRandom(plugin, &probe, sizeof probe) == CRYPT_OK;
}

// The first plug-in, in the order the host lists their algorithms, with a random source.
CryptGuid FirstRandomSourcePlugin() {
    uint32_t count = 0;
    // Any failure of the count or fill call gives the zero GUID.
    if (Crypt_QueryAlgoList(nullptr, &count) != CRYPT_OK || count == 0) return CryptGuid{};
    std::vector<CryptGuid> algorithms(count);
    if (Crypt_QueryAlgoList(algorithms.data(), &count) != CRYPT_OK) return CryptGuid{};
    for (uint32_t i = 0; i < count; ++i) {
        CryptGuid plugin{};
        // A plug-in serving several algorithms may be probed more than once; the first that passes
        // wins.
        if (Crypt_QueryAlgoPlugin(algorithms[i], &plugin) == CRYPT_OK && HasRandomSource(plugin)) return plugin;
    }
    return CryptGuid{};
}

// The strongest cipher (CBC) or hash the host offers; the zero GUID when it offers none.
CryptGuid StrongestCipher() {
    AlgoList list;
    GetCipherList(list);
    const int index = StrongestCipherIndex(list, false);
    return index < 0 ? CryptGuid{} : list[size_t(index)].algorithm;
}

CryptGuid StrongestHash() {
    AlgoList list;
    GetHashList(list);
    const int index = StrongestHashIndex(list);
    return index < 0 ? CryptGuid{} : list[size_t(index)].algorithm;
}

// The zero GUID is how a list read reports "nothing usable", which triggers the ranking fallback.
CryptGuid CipherOrStrongest(const CryptGuid& listed) { return listed == CryptGuid{} ? StrongestCipher() : listed; }

bool ValueExists(std::string_view name) {
    CRegistryKey key;
    reg::Value value;
    // Both the key open and the value query must succeed; any failure counts as absent, so a write
    // is attempted.
    return key.Open(Hive::LocalMachine, kMainKey, false) == win32::kSuccess &&
           key.key().QueryValue(name, value) == win32::kSuccess;
}

}  // namespace

CryptGuid ReadGuidSetting(std::string_view name) {
    CryptGuid guid{};
    // ParseBracedGuid zeroes the GUID on bad text, so a malformed or missing value reads as the
    // zero GUID.
    ParseBracedGuid(ReadRegistryString(Hive::LocalMachine, kMainKey, name), guid);
    return guid;
}

CryptGuid ReadAlgoListSetting(std::string_view name) {
    const std::string list = ReadRegistryString(Hive::LocalMachine, kMainKey, name);
    std::string_view rest = list;
    // For example, with "{bad}/{G1}/{G2}" and G1 rejected in CBC, the loop skips "{bad}" and G1
    // and returns G2.
    while (!rest.empty()) {
        const size_t slash = rest.find('/');
        CryptGuid guid{};
        CryptAlgoInfo info{};
        if (ParseBracedGuid(rest.substr(0, slash), guid) &&
            Crypt_QueryAlgoMode(guid, CRYPT_MODE_CBC, &info) == CRYPT_OK) {
            return guid;
        }
        // Without a further slash the segment taken was the whole remainder, so the loop ends; an
        // empty segment from "//" simply fails to parse.
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    }
    return CryptGuid{};
}

CryptGuid GetBaseCryptPlugin() {
    const CryptGuid named = ReadGuidSetting(kBasePlugin);
    // A missing or unparseable value becomes the zero GUID, which is probed like any other.
    return HasRandomSource(named) ? named : FirstRandomSourcePlugin();
}
CryptGuid GetBaseCryptAlgo() { return CipherOrStrongest(ReadAlgoListSetting("BaseCryptAlgo")); }
CryptGuid GetBaseBulkCryptAlgo() { return CipherOrStrongest(ReadAlgoListSetting("BaseBulkCryptAlgo")); }

CryptGuid GetBaseHashAlgo() {
    const CryptGuid named = ReadGuidSetting("BaseHashAlgo");
    CryptAlgoInfo info{};
    // The named hash must be accepted in no-mode description, not merely parse.
    return Crypt_QueryAlgoMode(named, CRYPT_MODE_NONE, &info) == CRYPT_OK ? named : StrongestHash();
}

CryptStatus GetRandomBytes(void* buffer, uint32_t length) {
    // The process's default plug-in is tried first; only on its failure is the settings or host
    // lookup done.
    if (Crypt_GetRandom(CRYPT_DEFAULT_PLUGIN_GUID, buffer, length) == CRYPT_OK) return CRYPT_OK;
    return Crypt_GetRandom(GetBaseCryptPlugin(), buffer, length);
}

uint32_t WriteMissingBaseDefaults() {
    const struct {
        const char* name;
        CryptGuid value;
    } defaults[] = {{kBasePlugin, FirstRandomSourcePlugin()},
                    {"BaseCryptAlgo", StrongestCipher()},
                    {"BaseBulkCryptAlgo", StrongestCipher()},
                    {"BaseHashAlgo", StrongestHash()}};
    for (const auto& entry : defaults) {
        // Nothing to propose is not written: the readers fall back until there is.
        if (entry.value == CryptGuid{} || ValueExists(entry.name)) continue;
        // Stops at the first failing write; values written before it remain.
        if (const uint32_t error =
                WriteRegistryString(Hive::LocalMachine, kMainKey, entry.name, GuidToString(entry.value))) {
            return error;
        }
    }
    return win32::kSuccess;
}

}  // namespace cv::volume
