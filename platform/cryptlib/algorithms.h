#pragma once
// The fixed description of every algorithm the library knows: its number,
// name, sizes, and the OpenSSL names it is built from. Whether the providers
// at hand actually offer it is learnt at run time (provider_catalog.h).
#include <cstdint>
#include <span>

#include "platform/cryptlib/cryptlib.h"

namespace cv::cryptlib {

enum class AlgoKind { BlockCipher, StreamCipher, Hash, Mac };

// One OpenSSL cipher family an algorithm maps to. A fixed keyLength picks the
// family by key size (AES-128/192/256); 0 takes any length in the
// algorithm's range through the cipher's variable key length.
struct CipherVariant {
    uint32_t keyLength;
    const char* prefix;  // "AES-256", "DES-EDE3", "BF", "RC4"
};

struct Algorithm {
    int number;
    const char* name;
    AlgoKind kind;
    int blockSize;  // for a hash or MAC: the size of its value
    int minKeySize;
    int keySize;
    int maxKeySize;
    CipherVariant variants[3];  // ciphers only; unused entries have a null prefix
    const char* digestName;     // hashes and MACs only
};

// Null when the number has no algorithm.
const Algorithm* FindAlgorithm(int number);
std::span<const Algorithm> AllAlgorithms();

// Whether the kind of algorithm can work in the mode at all.
bool KindSupportsMode(AlgoKind kind, int mode);
bool ModeUsesIV(int mode);
// Whether data must come in whole blocks (ECB, CBC).
bool ModeNeedsWholeBlocks(int mode);
// "CBC", "ECB" ...; null for a number that is no mode.
const char* ModeName(int mode);
// The OpenSSL cipher name of a variant in a mode: "AES-256-CBC", "RC4".
void CipherName(const CipherVariant& variant, int mode, char (&out)[32]);
// The description of the algorithm in the mode, before any key is loaded.
void DescribeAlgorithm(const Algorithm& algo, int mode, QueryInfo& info);

}  // namespace cv::cryptlib
