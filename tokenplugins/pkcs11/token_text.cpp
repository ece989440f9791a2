/*
 * Turns the fixed-width, blank-padded records of a PKCS#11 module into the strings and numbers the
 * plug-in passes to the layer.
 */
#include "tokenplugins/pkcs11/token_text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace cvt::pkcs11 {

std::string_view CutUtf8(std::string_view text, size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    // Steps back from the byte just past the limit while it is a UTF-8 continuation byte
    // (10xxxxxx). For "aé" (61 C3 A9) with maxBytes 2, text[2] is A9, so length drops to 1 and "a"
    // is returned.
    size_t length = maxBytes;
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
    return text.substr(0, length);
}

std::string TrimmedField(const unsigned char* field, size_t size) {
    const auto* text = reinterpret_cast<const char*>(field);
    // Stops at the first NUL within size, or at size when there is none, then drops trailing
    // blanks only; leading blanks stay.
    size_t length = std::find(text, text + size, '\0') - text;
    while (length > 0 && text[length - 1] == ' ') --length;
    return std::string(text, length);
}

std::string TokenNameOf(const CK_TOKEN_INFO& info) { return TrimmedField(info.serialNumber, sizeof info.serialNumber); }

uint32_t MemoryFigure(CK_ULONG value) { return value > 0xFFFFFFFFul ? 0xFFFFFFFFu : static_cast<uint32_t>(value); }

void FillLibraryInfo(const CK_INFO& info, CvtLibraryInfo* out) {
    const std::string manufacturer = TrimmedField(info.manufacturerID, sizeof info.manufacturerID);
    const unsigned long cryptokiMajor = info.cryptokiVersion.major, cryptokiMinor = info.cryptokiVersion.minor;
    // snprintf cuts each text to its field and always ends it with a NUL.
    std::snprintf(out->manufacturer, sizeof out->manufacturer, "%s", manufacturer.c_str());
    // For Cryptoki below 2 the version text is the Cryptoki version, and out->description is not
    // written.
    if (cryptokiMajor > 1) {
        const std::string description = TrimmedField(info.libraryDescription, sizeof info.libraryDescription);
        const unsigned long major = info.libraryVersion.major, minor = info.libraryVersion.minor;
        std::snprintf(out->version, sizeof out->version, "%lu.%lu", major, minor);
        std::snprintf(out->description, sizeof out->description, "%s", description.c_str());
        std::snprintf(out->summary, sizeof out->summary, "%s, %s, Cryptoki v%lu.%lu, Library v%lu.%lu",
                      manufacturer.c_str(), description.c_str(), cryptokiMajor, cryptokiMinor, major, minor);
    } else {
        std::snprintf(out->version, sizeof out->version, "%lu.%lu", cryptokiMajor, cryptokiMinor);
        std::snprintf(out->summary, sizeof out->summary, "%s, Cryptoki v%lu.%lu", manufacturer.c_str(), cryptokiMajor,
                      cryptokiMinor);
    }
}

}  // namespace cvt::pkcs11
