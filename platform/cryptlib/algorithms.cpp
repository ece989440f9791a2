/*
 * Holds a fixed table of every algorithm the library knows, with lookups over it and the rules for
 * modes: which kind of algorithm works in which mode, which modes take an IV or need whole blocks,
 * and the mode names. FindAlgorithm and AllAlgorithms read the table. CipherName joins a variant's
 * prefix to ModeName to form an OpenSSL cipher name, and DescribeAlgorithm turns a table entry and
 * a mode into the QueryInfo callers see. The table is constexpr, so a compile-time check can hold
 * every hash and MAC value within kMaxHashSize.
 */
#include "platform/cryptlib/algorithms.h"

#include <cstdio>
#include <cstring>

namespace cv::cryptlib {
namespace {

// Columns: number, name, kind, block size (value size for a hash or MAC), then minimum, default
// and maximum key sizes in bytes, cipher variants, and digest name. For example 3DES takes 16- or
// 24-byte keys, mapped to DES-EDE or DES-EDE3, while RC2's single variant of length 0 takes any
// key from 1 to 128 bytes. Hashes have no key; MACs take 1 to 256 bytes, defaulting to their value
// size.
constexpr Algorithm kAlgorithms[] = {
    {kAlgoDes, "DES", AlgoKind::BlockCipher, 8, 8, 8, 8, {{8, "DES"}}, nullptr},
    {kAlgo3Des, "3DES", AlgoKind::BlockCipher, 8, 16, 24, 24, {{16, "DES-EDE"}, {24, "DES-EDE3"}}, nullptr},
    {kAlgoIdea, "IDEA", AlgoKind::BlockCipher, 8, 16, 16, 16, {{16, "IDEA"}}, nullptr},
    {kAlgoCast, "CAST-128", AlgoKind::BlockCipher, 8, 5, 16, 16, {{0, "CAST5"}}, nullptr},
    {kAlgoRc2, "RC2", AlgoKind::BlockCipher, 8, 1, 16, 128, {{0, "RC2"}}, nullptr},
    {kAlgoRc4, "RC4", AlgoKind::StreamCipher, 1, 1, 16, 256, {{0, "RC4"}}, nullptr},
    {kAlgoAes,
     "AES",
     AlgoKind::BlockCipher,
     16,
     16,
     32,
     32,
     {{16, "AES-128"}, {24, "AES-192"}, {32, "AES-256"}},
     nullptr},
    {kAlgoBlowfish, "Blowfish", AlgoKind::BlockCipher, 8, 4, 16, 56, {{0, "BF"}}, nullptr},
    {kAlgoCamellia,
     "Camellia",
     AlgoKind::BlockCipher,
     16,
     16,
     32,
     32,
     {{16, "CAMELLIA-128"}, {24, "CAMELLIA-192"}, {32, "CAMELLIA-256"}},
     nullptr},
    {kAlgoSeed, "SEED", AlgoKind::BlockCipher, 16, 16, 16, 16, {{16, "SEED"}}, nullptr},
    {kAlgoAria,
     "ARIA",
     AlgoKind::BlockCipher,
     16,
     16,
     32,
     32,
     {{16, "ARIA-128"}, {24, "ARIA-192"}, {32, "ARIA-256"}},
     nullptr},
    {kAlgoSm4, "SM4", AlgoKind::BlockCipher, 16, 16, 16, 16, {{16, "SM4"}}, nullptr},
    {kAlgoMd2, "MD2", AlgoKind::Hash, 16, 0, 0, 0, {}, "MD2"},
    {kAlgoMd4, "MD4", AlgoKind::Hash, 16, 0, 0, 0, {}, "MD4"},
    {kAlgoMd5, "MD5", AlgoKind::Hash, 16, 0, 0, 0, {}, "MD5"},
    {kAlgoSha1, "SHA-1", AlgoKind::Hash, 20, 0, 0, 0, {}, "SHA1"},
    {kAlgoRipemd160, "RIPEMD-160", AlgoKind::Hash, 20, 0, 0, 0, {}, "RIPEMD160"},
    {kAlgoSha256, "SHA-256", AlgoKind::Hash, 32, 0, 0, 0, {}, "SHA256"},
    {kAlgoSm3, "SM3", AlgoKind::Hash, 32, 0, 0, 0, {}, "SM3"},
    {kAlgoHmacMd5, "HMAC-MD5", AlgoKind::Mac, 16, 1, 16, 256, {}, "MD5"},
    {kAlgoHmacSha1, "HMAC-SHA1", AlgoKind::Mac, 20, 1, 20, 256, {}, "SHA1"},
    {kAlgoHmacRipemd160, "HMAC-RIPEMD-160", AlgoKind::Mac, 20, 1, 20, 256, {}, "RIPEMD160"},
};

// A constexpr loop, so the static_assert below rejects at build time any hash or MAC row whose
// value is longer than kMaxHashSize.
constexpr bool ValuesFitHashField() {
    for (const auto& a : kAlgorithms) {
        if ((a.kind == AlgoKind::Hash || a.kind == AlgoKind::Mac) && a.blockSize > kMaxHashSize) return false;
    }
    return true;
}
static_assert(ValuesFitHashField(), "every hash and MAC value must fit the 32-byte hash field");

}  // namespace

// Linear search returning the first entry with the number, or null when none has it.
const Algorithm* FindAlgorithm(int number) {
    for (const auto& a : kAlgorithms) {
        if (a.number == number) return &a;
    }
    return nullptr;
}

// A span over the static table, so its pointers stay valid for the whole program.
std::span<const Algorithm> AllAlgorithms() { return kAlgorithms; }

// Block ciphers take ECB, CBC, CFB and OFB, stream ciphers only kModeStream, and hashes and MACs
// only kModeNone. No kind accepts kModePkc.
bool KindSupportsMode(AlgoKind kind, int mode) {
    switch (kind) {
        case AlgoKind::BlockCipher: return mode == kModeEcb || mode == kModeCbc || mode == kModeCfb || mode == kModeOfb;
        case AlgoKind::StreamCipher: return mode == kModeStream;
        case AlgoKind::Hash:
        case AlgoKind::Mac: return mode == kModeNone;
    }
    return false;
}

// CFB and OFB take an IV but, unlike ECB and CBC below, accept any data length.
bool ModeUsesIV(int mode) { return mode == kModeCbc || mode == kModeCfb || mode == kModeOfb; }

bool ModeNeedsWholeBlocks(int mode) { return mode == kModeEcb || mode == kModeCbc; }

const char* ModeName(int mode) {
    switch (mode) {
        case kModeNone: return "None";
        case kModeStream: return "Stream";
        case kModeEcb: return "ECB";
        case kModeCbc: return "CBC";
        case kModeCfb: return "CFB";
        case kModeOfb: return "OFB";
        case kModePkc: return "PKC";
        default: return nullptr;
    }
}

// E.g. prefix "AES-256" in kModeCbc gives "AES-256-CBC", while a stream cipher's "RC4" stands
// alone. snprintf cuts the name at 31 characters and the terminator.
void CipherName(const CipherVariant& variant, int mode, char (&out)[32]) {
    if (mode == kModeStream) {
        std::snprintf(out, sizeof out, "%s", variant.prefix);
    } else {
        std::snprintf(out, sizeof out, "%s-%s", variant.prefix, ModeName(mode));
    }
}

void DescribeAlgorithm(const Algorithm& algo, int mode, QueryInfo& info) {
    // Zeroing first leaves the IV sizes at 0 in modes without an IV, and leaves any field not set
    // below at 0.
    std::memset(&info, 0, sizeof info);
    info.algorithm = algo.number;
    info.mode = mode;
    std::snprintf(info.algorithmName, sizeof info.algorithmName, "%s", algo.name);
    std::snprintf(info.modeName, sizeof info.modeName, "%s", ModeName(mode));
    info.blockSize = algo.blockSize;
    info.minKeySize = algo.minKeySize;
    info.keySize = algo.keySize;
    info.maxKeySize = algo.maxKeySize;
    // All three IV sizes equal the block size: AES in CBC reports 16 for each.
    if (ModeUsesIV(mode)) info.minIVSize = info.ivSize = info.maxIVSize = algo.blockSize;
}

}  // namespace cv::cryptlib
