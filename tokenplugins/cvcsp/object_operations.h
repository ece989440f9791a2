#pragma once
// The token operations of the smart-card plug-in, each one card session
// under the card mutex. Protected objects are files whose data the card
// itself lets nobody read, change or delete before VERIFY of the user PIN.
#include <cstdint>

#include "cvfob/cvt_types.h"

namespace cvt::cvcsp {

CvtStatus InitToken(const char* token, const char* userPin, const char* soPin, int setUserPin, int soPinGiven);
CvtStatus ChangePin(const char* token, const char* oldPin, const char* newPin);
CvtStatus GetObjectFlags(const char* token, const char* object, uint32_t* flags);
CvtStatus GetObjects(const char* token, void* buffer, int size, int* count, int* total);
CvtStatus DeleteObject(const char* token, const char* object, const char* pin, int usePin);
CvtStatus WriteObject(const char* token, const char* object, const char* pin, int usePin, uint32_t flags,
                      const void* data, int size);
CvtStatus ReadObject(const char* token, const char* object, const char* pin, int usePin, void* buffer, int bufferSize,
                     int* size);

}  // namespace cvt::cvcsp
