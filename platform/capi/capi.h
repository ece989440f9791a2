#pragma once
// The CryptoAPI provider calls the CryptoAPI cipher plug-in makes, with the
// documented behaviour of the Microsoft Base, Enhanced and RSA-and-AES
// providers, over OpenSSL. Every call returns 0 or the error value the
// provider would report (87, 234, 259, NTE_*). Provider contexts are
// verify-only: no key containers, no stored keys. See docs/capi.md for the
// setting that decides which providers this machine has.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/capi/capi_constants.h"

namespace cv::capi {

struct ProviderObject;
struct HashObject;
struct KeyObject;
using ProviderHandle = ProviderObject*;
using HashHandle = HashObject*;
using KeyHandle = KeyObject*;

// One entry of the provider's algorithm enumeration.
struct EnumeratedAlgorithm {
    AlgId algId = 0;
    uint32_t bitLength = 0;  // default key length, or hash length
    std::string name;        // the provider's own name ("3DES", "AES 128", "SHA-1")
};

// Provider contexts, reference counted: AddRef adds a reference, Release drops
// one and frees the context with the last. Unknown name: NTE_KEYSET_NOT_DEF;
// a known provider asked for with another type: NTE_PROV_TYPE_NO_MATCH.
uint32_t AcquireVerifyContext(std::string_view providerName, uint32_t providerType, ProviderHandle& out);
uint32_t AddRef(ProviderHandle provider);
uint32_t Release(ProviderHandle provider);
// The provider's algorithms one by one (PP_ENUMALGS); first restarts the
// enumeration, 259 (no more items) after the last.
uint32_t EnumAlgorithms(ProviderHandle provider, bool first, EnumeratedAlgorithm& out);
uint32_t GenRandom(ProviderHandle provider, std::span<uint8_t> out);

// Hash objects. Reading HP_HASHVAL (or deriving a key) finishes the hash;
// adding data afterwards gives NTE_BAD_HASH_STATE.
uint32_t CreateHash(ProviderHandle provider, AlgId algorithm, HashHandle& out);
uint32_t HashData(HashHandle hash, std::span<const uint8_t> data);
// HP_ALGID, HP_HASHSIZE (4 bytes each), HP_HASHVAL into out; length receives
// the value's size. An empty span asks for the size only; a short one gives
// 234 (more data) and copies nothing.
uint32_t GetHashParam(HashHandle hash, uint32_t param, std::span<uint8_t> out, uint32_t& length);
uint32_t DestroyHash(HashHandle hash);

// Session keys derived from a hash with the provider's default key length for
// the algorithm (CryptDeriveKey with flags 0); the hash is finished. A new key
// is in CBC mode with a zero IV.
uint32_t DeriveKey(ProviderHandle provider, AlgId algorithm, HashHandle hash, KeyHandle& out);
// KP_IV (at least one block, the first block is taken) and KP_MODE (4 bytes:
// CBC, ECB or CFB with 8-bit feedback; OFB and CTS are not supported).
// Either one restarts the chaining from the IV.
uint32_t SetKeyParam(KeyHandle key, uint32_t param, std::span<const uint8_t> value);
// KP_IV (the IV as set), KP_MODE, KP_ALGID, KP_KEYLEN and KP_BLOCKLEN (bits);
// same length convention as GetHashParam.
uint32_t GetKeyParam(KeyHandle key, uint32_t param, std::span<uint8_t> out, uint32_t& length);
// In place. Without final the length must be whole blocks (else NTE_BAD_DATA)
// and the chaining state carries over to the next call. With final the data
// is padded (PKCS #5) to the next whole block, which must fit the buffer
// (else 234 with the size needed in dataLength), and the key returns to its IV.
uint32_t Encrypt(KeyHandle key, bool final, std::span<uint8_t> buffer, uint32_t& dataLength);
// In place; whole blocks only (else NTE_BAD_DATA). With final the padding is
// checked and removed (NTE_BAD_DATA when it is not valid) and the key returns
// to its IV whatever the outcome. plainLength receives the bytes left.
uint32_t Decrypt(KeyHandle key, bool final, std::span<uint8_t> data, uint32_t& plainLength);
uint32_t DestroyKey(KeyHandle key);

}  // namespace cv::capi
