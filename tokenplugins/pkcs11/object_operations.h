#pragma once
// The plug-in's object calls on the stored format of stored_format.h.
// Arguments are checked by the entry points. A PIN that comes with a read,
// write or delete is always used to log in, so that private data is found
// whatever its flags object says.
#include <cstdint>

#include "cvfob/cvt_types.h"
#include "tokenplugins/pkcs11/build_profile.h"
#include "tokenplugins/pkcs11/module.h"

namespace cvt::pkcs11 {

// The reported flag word (see object_state.h); 11 when the object is not
// there, 8 when the token has no object store yet.
CvtStatus GetObjectFlags(Module& module, const char* token, const char* object, uint32_t* flags);
// Replaces the flags object. Bit 0 must stay as the data's privacy (9
// otherwise): protection changes by writing the object again.
CvtStatus SetObjectFlags(Module& module, const char* token, const char* object, uint32_t flags);
CvtStatus GetObjects(Module& module, const char* token, void* buffer, int size, int* count, int* total);
// 0 only when the data is gone.
CvtStatus DeleteObject(Module& module, const BuildProfile& build, const char* token, const char* object,
                       const char* pin, int usePin);
// Creates the new data and flags objects, then destroys the old ones; on any
// failure what was created is destroyed again and the old pair is left as it
// was.
CvtStatus WriteObject(Module& module, const char* token, const char* object, const char* pin, int usePin,
                      uint32_t flags, const void* data, int size);
// *size receives the value's full size; 12 when it is larger than the buffer.
CvtStatus ReadObject(Module& module, const char* token, const char* object, const char* pin, int usePin, void* buffer,
                     int bufferSize, int* size);

}  // namespace cvt::pkcs11
