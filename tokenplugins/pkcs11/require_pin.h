#pragma once
// The single sign-on setting: a non-zero REG_DWORD "RequirePIN" under the
// machine key "Software\Orvanta\SingleSignOn" makes every object need the
// PIN; a missing value or one of another type counts as 0. Read at each use.
namespace cvt::pkcs11 {

bool RequirePinSetting();

}  // namespace cvt::pkcs11
