#pragma once
// Numbers of the CryptoAPI provider interface: algorithm ids, provider types,
// parameter ids, cipher modes and NTE_* errors. They are facts of the
// interface (stored values and compared results), so they keep their values.
#include <cstdint>

namespace cv::capi {

using AlgId = uint32_t;

// Algorithm ids.
inline constexpr AlgId kAlgDes = 0x6601;
inline constexpr AlgId kAlg3Des = 0x6603;
inline constexpr AlgId kAlg3Des112 = 0x6609;
inline constexpr AlgId kAlgAes128 = 0x660E;
inline constexpr AlgId kAlgAes192 = 0x660F;
inline constexpr AlgId kAlgAes256 = 0x6610;
inline constexpr AlgId kAlgMd5 = 0x8003;
inline constexpr AlgId kAlgSha1 = 0x8004;
inline constexpr AlgId kAlgSha256 = 0x800C;

// Provider types.
inline constexpr uint32_t kProvRsaFull = 1;
inline constexpr uint32_t kProvRsaAes = 24;

// Cipher modes (KP_MODE values).
inline constexpr uint32_t kModeCbc = 1;
inline constexpr uint32_t kModeEcb = 2;
inline constexpr uint32_t kModeOfb = 3;
inline constexpr uint32_t kModeCfb = 4;
inline constexpr uint32_t kModeCts = 5;

// Key parameters.
inline constexpr uint32_t kKpIv = 1;
inline constexpr uint32_t kKpMode = 4;
inline constexpr uint32_t kKpAlgId = 7;
inline constexpr uint32_t kKpBlockLen = 8;
inline constexpr uint32_t kKpKeyLen = 9;

// Hash parameters.
inline constexpr uint32_t kHpAlgId = 1;
inline constexpr uint32_t kHpHashVal = 2;
inline constexpr uint32_t kHpHashSize = 4;

// Provider errors (HRESULT-style values reported like Win32 errors).
inline constexpr uint32_t kNteBadHash = 0x80090002;
inline constexpr uint32_t kNteBadKey = 0x80090003;
inline constexpr uint32_t kNteBadLen = 0x80090004;
inline constexpr uint32_t kNteBadData = 0x80090005;
inline constexpr uint32_t kNteBadAlgId = 0x80090008;
inline constexpr uint32_t kNteBadFlags = 0x80090009;
inline constexpr uint32_t kNteBadType = 0x8009000A;
inline constexpr uint32_t kNteBadHashState = 0x8009000C;
inline constexpr uint32_t kNteNoMemory = 0x8009000E;
inline constexpr uint32_t kNteDoubleEncrypt = 0x80090012;
inline constexpr uint32_t kNteProvTypeNotDef = 0x80090017;
inline constexpr uint32_t kNteKeysetNotDef = 0x80090019;
inline constexpr uint32_t kNteProvTypeNoMatch = 0x8009001B;
inline constexpr uint32_t kNteFail = 0x80090020;

// Provider names.
inline constexpr const char* kBaseProviderName = "Microsoft Base Cryptographic Provider v1.0";
inline constexpr const char* kEnhancedProviderName = "Microsoft Enhanced Cryptographic Provider v1.0";
inline constexpr const char* kAesProviderName = "Microsoft Enhanced RSA and AES Cryptographic Provider";
inline constexpr const char* kAesPrototypeProviderName =
    "Microsoft Enhanced RSA and AES Cryptographic Provider (Prototype)";

}  // namespace cv::capi
