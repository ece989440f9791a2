#pragma once
// The cryptlib library calls the cryptlib cipher plug-in makes, provided over
// OpenSSL libcrypto. Algorithms and modes keep cryptlib's numbers, results
// its negative status family; contexts are small integer handles.
#include <cstdint>

namespace cv::cryptlib {

using Status = int;
using Handle = int;

// Results. Zero is success; every failure is negative.
enum : Status {
    kOk = 0,
    kErrorParam1 = -1,  // argument 1 (for context calls: the handle) is wrong
    kErrorParam2 = -2,
    kErrorParam3 = -3,
    kErrorMemory = -10,
    kErrorNotInited = -11,  // library not initialised
    kErrorInited = -12,     // already initialised (library, or a context's key)
    kErrorRandom = -14,     // the random source failed
    kErrorFailed = -15,     // the underlying primitive failed
    kErrorInternal = -16,
    kErrorNotAvail = -20,  // algorithm, mode or operation not available
    kErrorComplete = -24,  // the hash is already finished
    kErrorNoKey = -52,     // the context needs a key and none is loaded
    kErrorNoIV = -55,      // the mode needs an IV and none is loaded
};

// Algorithm numbers: 1-99 conventional ciphers, 100-199 public-key, 200-299
// hashes, 300-399 MACs. A number without an algorithm here, or whose
// algorithm the OpenSSL providers at hand lack, is refused by QueryAlgoMode.
enum : int {
    kAlgoDes = 1,
    kAlgo3Des = 2,
    kAlgoIdea = 3,
    kAlgoCast = 4,
    kAlgoRc2 = 5,
    kAlgoRc4 = 6,
    kAlgoAes = 8,
    kAlgoBlowfish = 9,
    kAlgoCamellia = 10,
    kAlgoSeed = 11,
    kAlgoAria = 12,
    kAlgoSm4 = 13,
    kAlgoMd2 = 200,
    kAlgoMd4 = 201,
    kAlgoMd5 = 202,
    kAlgoSha1 = 203,
    kAlgoRipemd160 = 204,
    kAlgoSha256 = 205,
    kAlgoSm3 = 206,
    kAlgoHmacMd5 = 300,
    kAlgoHmacSha1 = 301,
    kAlgoHmacRipemd160 = 302,
};

enum : int {
    kModeNone = 0,  // hashes and MACs
    kModeStream = 1,
    kModeEcb = 2,
    kModeCbc = 3,
    kModeCfb = 4,
    kModeOfb = 5,
    kModePkc = 100,
};

inline constexpr int kMaxHashSize = 32;

// What QueryAlgoMode and QueryContext report.
struct QueryInfo {
    int algorithm;
    int mode;
    char algorithmName[64];
    char modeName[16];
    int blockSize;  // for a hash or MAC: the size of its value
    int minKeySize;
    int keySize;  // typical; for a keyed context the size loaded
    int maxKeySize;
    int minIVSize;
    int ivSize;
    int maxIVSize;
    uint8_t hashValue[kMaxHashSize];  // a finished hash or MAC; zero otherwise
};

// Loads the OpenSSL providers and learns which algorithms they offer.
Status Init();
// Destroys every remaining context and unloads the providers.
Status End();

// Whether the algorithm is offered in the mode; info (may be null) receives
// its description.
Status QueryAlgoMode(int algorithm, int mode, QueryInfo* info);

Status CreateContext(Handle* context, int algorithm, int mode);
Status DestroyContext(Handle context);
Status QueryContext(Handle context, QueryInfo* info);

// Ciphers and MACs take one key for the life of the context.
Status LoadKey(Handle context, const void* key, uint32_t length);
// The IV restarts the chaining at the next Encrypt or Decrypt.
Status LoadIV(Handle context, const void* iv, uint32_t length);
// The IV as last loaded (not the chaining state); iv must hold ivSize bytes.
Status RetrieveIV(Handle context, void* iv);

// In place. ECB and CBC need whole blocks. On a hash or MAC context Encrypt
// adds the bytes, and a length of 0 finishes the value.
Status Encrypt(Handle context, void* buffer, uint32_t length);
Status Decrypt(Handle context, void* buffer, uint32_t length);

Status GetRandom(void* buffer, uint32_t length);

}  // namespace cv::cryptlib
