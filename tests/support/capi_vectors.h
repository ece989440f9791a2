#pragma once
// Key-derivation vectors computed by make_vectors.py with the openssl command
// line from the documented CryptDeriveKey rule (not from this layer's code).
#include <cstdint>

#include "platform/capi/capi_constants.h"

namespace cv::capi::test {

inline constexpr char kMaterial[] = "Cryvane key material";  // hashed without its terminator
inline constexpr char kMaterialSha1[] = "c4b3fb8d5c216c1b63eb211f3f38e69931b2bf88";
// Plain text 0x40..0x5F; IV 0x01, 0x02, ... (one block).

struct DerivationVector {
    AlgId algorithm;
    const char* key;        // derived key
    const char* cbc;        // plain text under CBC with the IV, no final
    const char* ecb;        // plain text under ECB, no final
    const char* cbcFinal5;  // first 5 plain bytes, CBC with the IV, final (padded)
};

inline constexpr DerivationVector kVectors[] = {
    {kAlgDes, "c4b3fb8d5c216c1b", "a3d015f2a649d657bebd5757531a996c8eb65bc0240f05cc95d1a4173568f8de",
     "ace7c9f51707eae65d0087c353f12e0e142c719035df4a54b1ffe27ef3800623", "f728a50b7a778d36"},
    {kAlg3Des, "e22ff7b47e16e2956c93033b0daad4a5e6a810ec567e33fa",
     "5d2990a091c32bf152f1084bfcb2baf5b82f442ef2e20e5bf7429af0ce407702",
     "1fe0da48247a8066f739b25eb5141381b6184e72933c6f642503f4e54f104ebc", "b18ac22ba9aa0114"},
    {kAlgAes128, "e22ff7b47e16e2956c93033b0daad4a5", "bae592c111ba85ed2200fe44626650dab917335a174e981eaf2794f4763fbd2f",
     "9d0523fef1e9f1afbbb17c2e8876324e3f22dbf1c9d5a1f02450a55c03805e22", "e778007fa78d32aa58750d2a26f847d7"},
    {kAlgAes256, "e22ff7b47e16e2956c93033b0daad4a5e6a810ec567e33fa4bc6bd9359faa115",
     "617a7921e368fdb1949bdc4966acb932acd6ea5d7b812fa2b334ce532c031607",
     "6a43e49b0d2ce92d636608ab3492427d7041b18200c82cb44cd49201b6404b17", "e72b893ad3bb985a5cc36a9cf24afd49"},
};

}  // namespace cv::capi::test
