#pragma once
// The object store of the tests' stub plug-in, used when its script holds
// the line "store": objects are files in $CRYVANE_ROOT/stub/objects (their
// flag word, then their data), shared by every token; the user PIN is
// $CRYVANE_ROOT/stub/pin ("1234" when absent). Protected reads, writes and
// deletes need it: 9 without a PIN, 10 with a wrong one. With the line
// "uninitialized" the token has no store (8) until it is initialised.
#include <cstdint>

#include "cvfob/cvt_types.h"

namespace stub {

bool StoreMode();

// 7 when the named token (the first present one, for an empty name) is not
// among the script's tokens, 8 when it is not initialised.
CvtStatus CheckToken(const char* token);

CvtStatus StoreFlags(const char* object, uint32_t* flags);
CvtStatus StoreList(void* buffer, int size, int* count, int* total);
CvtStatus StoreRead(const char* object, const char* pin, int usePin, void* buffer, int bufferSize, int* size);
CvtStatus StoreWrite(const char* object, const char* pin, int usePin, uint32_t flags, const void* data, int size);
CvtStatus StoreDelete(const char* object, const char* pin, int usePin);
// Empties the store; sets the user PIN when asked.
CvtStatus StoreInit(const char* userPin, int setUserPin);
CvtStatus StoreChangePin(const char* oldPin, const char* newPin);

}  // namespace stub
