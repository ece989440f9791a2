#pragma once
// Numbers to and from text for the RT classes, independent of the process
// locale (a GUI program sets the user's locale, whose decimal comma must not
// change what a script or language file means).
#include <cstdint>
#include <string>

namespace rt {

// Leading blanks, an optional sign and the leading decimal digits; 0 when
// there are none; saturates at the 64-bit limits.
int64_t ParseInt64(const char* text);

// Leading blanks, then the longest decimal floating-point prefix; 0.0 when
// there is none.
double ParseDouble(const char* text);

// As printf "%f".
std::string FormatFixed(double value);

}  // namespace rt
