#pragma once
// The texts and figures a module reports in its fixed-size records, as the
// plug-in passes them on: blank-padded fields trimmed, memory figures cut to
// 32 bits.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cvfob/cvt_types.h"
#include "tokenplugins/pkcs11/pkcs11_api.h"

namespace cvt::pkcs11 {

// The longest start of a UTF-8 text that fits in maxBytes without cutting a character.
std::string_view CutUtf8(std::string_view text, size_t maxBytes);

// A blank-padded text field: up to its first NUL, trailing blanks removed.
std::string TrimmedField(const unsigned char* field, size_t size);

// The token name of a token info: its serial number, trimmed.
std::string TokenNameOf(const CK_TOKEN_INFO& info);

// A memory figure for CvtTokenInfo: one beyond 32 bits (the module's
// "unavailable" marker included) becomes 0xFFFFFFFF.
uint32_t MemoryFigure(CK_ULONG value);

// The library record of a module's info: manufacturer, version text,
// description (Cryptoki 2 and later) and the one-line summary.
void FillLibraryInfo(const CK_INFO& info, CvtLibraryInfo* out);

}  // namespace cvt::pkcs11
