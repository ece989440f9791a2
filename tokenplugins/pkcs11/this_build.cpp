// Compiled once per plug-in file: CVT_PKCS11_BUILD names its row of the build table.
#include "tokenplugins/pkcs11/build_profile.h"

namespace cvt::pkcs11 {

namespace {

constexpr const BuildProfile& kThisBuild = BuildNamed(CVT_PKCS11_BUILD);

}  // namespace

const BuildProfile& ThisBuild() { return kThisBuild; }

}  // namespace cvt::pkcs11
