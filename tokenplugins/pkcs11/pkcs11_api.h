#pragma once
// The PKCS #11 interface as Linux modules export it: the standard header of
// p11-kit, with the native structure layout and CK_ULONG of 64 bits.
#include <p11-kit/pkcs11.h>
