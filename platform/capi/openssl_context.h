#pragma once
// The layer's own OpenSSL library context, with the default and legacy
// providers (single DES lives in legacy), so loading it never changes the
// OpenSSL configuration of the process that hosts the plug-in.
#include <openssl/evp.h>

namespace cv::capi {

// Fetched once and kept for the life of the process; null when OpenSSL does
// not offer the algorithm.
const EVP_MD* FetchDigest(const char* name);
const EVP_CIPHER* FetchCipher(const char* name);
// Cryptographically strong random bytes from the layer's context.
bool RandomBytes(unsigned char* out, size_t length);

}  // namespace cv::capi
