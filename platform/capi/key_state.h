#pragma once
// The chaining state of a session key: one OpenSSL cipher context that runs
// from the key's IV across non-final calls until a final call or a new IV or
// mode restarts it.
#include <cstddef>
#include <cstdint>

#include "platform/capi/objects.h"

namespace cv::capi {

// The next call starts again from the IV.
void RestartChain(KeyObject& key);
// The cipher itself changed (mode): the next call sets everything up afresh.
void ResetCipher(KeyObject& key);
// Runs the cipher over whole blocks in place, continuing the chain.
bool RunChain(KeyObject& key, bool encrypt, uint8_t* data, size_t length);

}  // namespace cv::capi
