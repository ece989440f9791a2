#pragma once
// GUIDs as the settings store them: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
// (cvcipher/guid_text.h writes them).
#include <string_view>

#include "cvcipher/crypt_types.h"

namespace cv::volume {

// The GUID of a braced text of hex digits (either case) in that exact shape;
// anything else, and a null text, is the zero GUID.
CryptGuid StringToGuid(const char* text);
// False, with out zeroed, for a text not of that shape.
bool ParseBracedGuid(std::string_view text, CryptGuid& out);

}  // namespace cv::volume
