#pragma once
// The USB plug-in's token calls once their arguments are checked: each
// binds the vendor library (6 without it), opens the token's reader, works
// and closes it again. Nothing is kept between calls.
#include <cstdint>

#include "cvfob/cvt_types.h"

namespace cvt::rusk {

CvtStatus GetTokens(void* buffer, int size, int* count, int* total);
CvtStatus GetObjects(const char* token, void* buffer, int size, int* count, int* total);
CvtStatus GetObjectFlags(const char* token, const char* object, uint32_t* flags);
CvtStatus ReadObject(const char* token, const char* object, const char* pin, int usePin, void* buffer, int bufferSize,
                     int* size);
CvtStatus WriteObject(const char* token, const char* object, const char* pin, int usePin, uint32_t flags,
                      const void* data, int size);
CvtStatus DeleteObject(const char* token, const char* object, const char* pin, int usePin);
CvtStatus InitToken(const char* token, const char* userPin, const char* soPin, int setUserPin, int soPinGiven);
CvtStatus ChangePin(const char* token, const char* oldPin, const char* newPin);

}  // namespace cvt::rusk
