#pragma once
// What the header fuzz targets and their seed writer share: the password every
// seed header is saved under, the cipher and hash pairs of the seeds, and the
// cipher host the targets start once.
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "cryptplugins/cvalgopen/cvalgopen_guids.h"
#include "cvcipher/crypt_api.h"
#include "tests/support/build_paths.h"

namespace cv::volume::fuzz {

inline constexpr char kPassword[] = "Cryvane fixture password";

struct HeaderPair {
    const char* name;
    CryptGuid cipher;  // header, key and data cipher alike
    CryptGuid hash;
};

// Block sizes 16 and 8, key sizes from 16 to 32 bytes, every hash family.
inline constexpr HeaderPair kHeaderPairs[] = {
    {"aes_sha1", CVALGOPEN_GUID_AES, CVALGOPEN_GUID_SHA1},
    {"3des_md5", CVALGOPEN_GUID_3DES, CVALGOPEN_GUID_MD5},
    {"camellia_sha256", CVALGOPEN_GUID_CAMELLIA, CVALGOPEN_GUID_SHA256},
    {"blowfish_ripemd160", CVALGOPEN_GUID_BLOWFISH, CVALGOPEN_GUID_RIPEMD160},
    {"sm4_sm3", CVALGOPEN_GUID_SM4, CVALGOPEN_GUID_SM3},
};

// The cipher host over the build's plug-ins, in a state root of its own.
inline bool StartCipherHost() {
    std::string root = (std::filesystem::temp_directory_path() / "cryvane-fuzz-XXXXXX").string();
    if (mkdtemp(root.data()) != nullptr) setenv("CRYVANE_ROOT", root.c_str(), 1);
    return Crypt_InitA((cv::testing::DistDir() + "/CryptPlugins").c_str()) == CRYPT_OK;
}

}  // namespace cv::volume::fuzz
