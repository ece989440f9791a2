#pragma once
// The plug-in's token calls: listing, memory figures, library texts,
// initialisation and PIN change. Arguments are checked by the entry points.
#include "cvfob/cvt_types.h"
#include "tokenplugins/pkcs11/build_profile.h"
#include "tokenplugins/pkcs11/module.h"

namespace cvt::pkcs11 {

// Reloads the module first, so that the list is that of the slots now.
CvtStatus GetTokens(Module& module, void* buffer, int size, int* count, int* total);
CvtStatus GetTokenInfo(Module& module, const char* token, CvtTokenInfo* info);
CvtStatus GetLibInfo(Module& module, CvtLibraryInfo* info);
CvtStatus InitToken(Module& module, const BuildProfile& build, const char* token, const char* userPin,
                    const char* soPin, int setUserPin, int soPinGiven);
CvtStatus ChangePin(Module& module, const char* token, const char* oldPin, const char* newPin);

}  // namespace cvt::pkcs11
