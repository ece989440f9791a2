#pragma once
// The log of the PKCS #11 plug-in, configured when the plug-in is loaded
// from the machine value "Token_PKCS" under the logging key.
#include "rtlib/logger.h"

namespace cvt::pkcs11 {

CLogger& PkcsLogger();

}  // namespace cvt::pkcs11

#define PKCS_LOG(...) CV_LOG(cvt::pkcs11::PkcsLogger(), __VA_ARGS__)
