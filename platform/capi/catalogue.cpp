/*
 * Holds the fixed table of providers and the algorithms each one enumerates, and answers two
 * questions about it. Whether a provider is present is decided by a comma-separated list. That
 * list comes from the CRYVANE_CAPI_PROVIDERS environment variable on every call, or from a
 * built-in default when the variable is unset. The other question is which entry of a provider's
 * own list carries a given algorithm id. Both AES providers point at one shared array, so they
 * hand out the very same spec objects.
 */
#include "platform/capi/catalogue.h"

#include <cstdlib>
#include <string>

#include "platform/base/text.h"

namespace cv::capi {
namespace {

using K = AlgorithmKind;

// DES counts 64 key bits with parity but enumerates 56, and its 8 derived bytes already fill the
// OpenSSL key.
constexpr AlgorithmSpec kDes{kAlgDes, "DES", 56, K::Cipher, 64, 64, 8, nullptr, "DES-CBC", "DES-ECB", "DES-CFB8"};
// Two-key triple DES derives 16 bytes (128 bits) but feeds a 24-byte three-key OpenSSL cipher, so
// its OpenSSL names match the three-key entry.
constexpr AlgorithmSpec k3Des112{kAlg3Des112,    "3DES TWO KEY", 112, K::Cipher, 128, 64, 24, nullptr, "DES-EDE3-CBC",
                                 "DES-EDE3-ECB", "DES-EDE3-CFB8"};
constexpr AlgorithmSpec k3Des{kAlg3Des,       "3DES",         168, K::Cipher, 192, 64, 24, nullptr, "DES-EDE3-CBC",
                              "DES-EDE3-ECB", "DES-EDE3-CFB8"};
constexpr AlgorithmSpec kAes128{kAlgAes128, "AES 128", 128,           K::Cipher,     128,           128,
                                16,         nullptr,   "AES-128-CBC", "AES-128-ECB", "AES-128-CFB8"};
constexpr AlgorithmSpec kAes192{kAlgAes192, "AES 192", 192,           K::Cipher,     192,           128,
                                24,         nullptr,   "AES-192-CBC", "AES-192-ECB", "AES-192-CFB8"};
constexpr AlgorithmSpec kAes256{kAlgAes256, "AES 256", 256,           K::Cipher,     256,           128,
                                32,         nullptr,   "AES-256-CBC", "AES-256-ECB", "AES-256-CFB8"};
constexpr AlgorithmSpec kSha1{kAlgSha1, "SHA-1", 160, K::Hash, 0, 0, 0, "SHA1", nullptr, nullptr, nullptr};
constexpr AlgorithmSpec kMd5{kAlgMd5, "MD5", 128, K::Hash, 0, 0, 0, "MD5", nullptr, nullptr, nullptr};
constexpr AlgorithmSpec kSha256{kAlgSha256, "SHA-256", 256, K::Hash, 0, 0, 0, "SHA256", nullptr, nullptr, nullptr};

constexpr const AlgorithmSpec* kBaseAlgorithms[] = {&kDes, &kSha1, &kMd5};
constexpr const AlgorithmSpec* kEnhancedAlgorithms[] = {&kDes, &k3Des112, &k3Des, &kSha1, &kMd5};
// The order here is the order EnumAlgorithms hands algorithms out.
constexpr const AlgorithmSpec* kAesAlgorithms[] = {&kAes128, &kAes192, &kAes256, &kDes,   &k3Des112,
                                                   &k3Des,   &kSha1,   &kMd5,    &kSha256};

constexpr ProviderSpec kProviders[] = {
    {kBaseProviderName, "base", kProvRsaFull, kBaseAlgorithms},
    {kEnhancedProviderName, "enhanced", kProvRsaFull, kEnhancedAlgorithms},
    {kAesProviderName, "aes", kProvRsaAes, kAesAlgorithms},
    {kAesPrototypeProviderName, "aes-prototype", kProvRsaAes, kAesAlgorithms},
};

// A machine of today: the prototype AES provider of old systems is absent.
constexpr const char* kDefaultProviders = "base,enhanced,aes";

// True when name appears in the comma-separated list, compared without case after trimming spaces.
// For example, " Base , aes" holds both "base" and "aes", while an empty item matches no non-empty
// name.
bool ListNames(std::string_view list, std::string_view name) {
    while (!list.empty()) {
        size_t comma = list.find(',');
        std::string_view item = list.substr(0, comma);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
        if (EqualsNoCase(item, name)) return true;
        // The last item has no comma after it.
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

}  // namespace

std::span<const ProviderSpec> KnownProviders() { return kProviders; }

bool ProviderPresent(const ProviderSpec& provider) {
    const char* setting = std::getenv("CRYVANE_CAPI_PROVIDERS");
    // A set but empty variable names no provider, so every provider is absent; only an unset one
    // falls back to the default.
    return ListNames(setting ? setting : kDefaultProviders, provider.settingName);
}

// Linear search over this provider's own list, so an algorithm that only another provider offers
// gives null here.
const AlgorithmSpec* FindAlgorithm(const ProviderSpec& provider, AlgId id) {
    for (const AlgorithmSpec* algorithm : provider.algorithms)
        if (algorithm->id == id) return algorithm;
    return nullptr;
}

}  // namespace cv::capi
