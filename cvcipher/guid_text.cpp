/*
 * Formats a GUID as upper-case hex inside braces, with the fields in declaration order.
 */
#include "cvcipher/guid_text.h"

#include <cstdio>

namespace cvcipher {

std::string GuidToText(const CryptGuid& g) {
    // 38 characters of braces, dashes and hex, plus the terminator.
    char text[39];
    snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
             g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

}  // namespace cvcipher
