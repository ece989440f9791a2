/*
 * Converts between UTF-8 and UTF-16, and compares and formats ASCII text. DecodeUtf8 reads one
 * code point and EachUtf16Unit feeds its units to a sink; EncodeUtf8 and EachUtf8Byte go the other
 * way. The public functions supply the sinks: one appends to a local string that is moved into out
 * only on success, so out stays empty on failure; the other writes into a fixed buffer and refuses
 * once capacity is reached, which stops the whole conversion.
 */
#include "platform/base/text.h"

#include <cstdint>

namespace cv {

namespace {

// Continuation bytes have the form 10xxxxxx.
bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Decodes one code point at in[pos], advancing pos; false on any invalid,
// overlong or surrogate sequence.
bool DecodeUtf8(std::string_view in, size_t& pos, char32_t& cp) {
    // pos must be below in.size(); the caller's loop ensures it.
    const auto lead = static_cast<unsigned char>(in[pos]);
    size_t length = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        cp = lead;
        ++pos;
        return true;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        cp = lead & 0x1F;
        minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        cp = lead & 0x0F;
        minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        cp = lead & 0x07;
        minimum = 0x10000;
    } else {
        // A continuation byte (0x80 to 0xBF) or a byte from 0xF8 up cannot start a sequence.
        return false;
    }
    // pos is below size here, so the subtraction cannot wrap.
    if (in.size() - pos < length) {
        return false;
    }
    for (size_t i = 1; i < length; ++i) {
        const auto c = static_cast<unsigned char>(in[pos + i]);
        if (!IsContinuation(c)) {
            return false;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    // C0 80 decodes to 0, below the minimum 0x80, so this overlong form is refused; F4 90 80 80
    // gives 0x110000, above the range; ED A0 80 gives 0xD800, a surrogate.
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return false;
    }
    // pos moves only on success, so on false it still marks the bad sequence.
    pos += length;
    return true;
}

// Hands the UTF-8 bytes of one code point to sink; false when it refuses one.
template <class Sink>
bool EncodeUtf8(char32_t cp, Sink sink) {
    const auto put = [&](uint32_t byte) { return sink(static_cast<char>(byte)); };
    if (cp < 0x80) return put(cp);
    // For U+00E9: 0xC0 | (0xE9 >> 6) = 0xC3 and 0x80 | 0x29 = 0xA9. The && chain stops at the
    // first byte the sink refuses.
    if (cp < 0x800) return put(0xC0 | (cp >> 6)) && put(0x80 | (cp & 0x3F));
    if (cp < 0x10000) return put(0xE0 | (cp >> 12)) && put(0x80 | ((cp >> 6) & 0x3F)) && put(0x80 | (cp & 0x3F));
    return put(0xF0 | (cp >> 18)) && put(0x80 | ((cp >> 12) & 0x3F)) && put(0x80 | ((cp >> 6) & 0x3F)) &&
           put(0x80 | (cp & 0x3F));
}

// Hands the UTF-8 bytes of UTF-16 text to sink one by one; false for an
// unpaired surrogate or when the sink refuses a byte.
template <class Sink>
bool EachUtf8Byte(std::u16string_view in, Sink sink) {
    for (size_t i = 0; i < in.size(); ++i) {
        char32_t cp = in[i];
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            // A high surrogate needs a low one right after it; one at the end of the text is
            // unpaired.
            if (i + 1 >= in.size() || in[i + 1] < 0xDC00 || in[i + 1] > 0xDFFF) {
                return false;
            }
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return false;
        }
        if (!EncodeUtf8(cp, sink)) {
            return false;
        }
    }
    return true;
}

// Hands the UTF-16 units of UTF-8 text to sink one by one; false for
// invalid text or when the sink refuses a unit.
template <class Sink>
bool EachUtf16Unit(std::string_view in, Sink sink) {
    size_t pos = 0;
    while (pos < in.size()) {
        char32_t cp = 0;
        if (!DecodeUtf8(in, pos, cp)) {
            return false;
        }
        if (cp >= 0x10000) {
            // The inverse of the pairing: 0x1F600 - 0x10000 = 0xF600, whose top ten bits 0x3D give
            // D83D and low ten bits 0x200 give DE00.
            cp -= 0x10000;
            if (!sink(static_cast<char16_t>(0xD800 + (cp >> 10))) ||
                !sink(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)))) {
                return false;
            }
        } else if (!sink(static_cast<char16_t>(cp))) {
            return false;
        }
    }
    return true;
}

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool Utf8ToUtf16(std::string_view in, std::u16string& out) {
    out.clear();
    std::u16string result;
    // A UTF-8 sequence never yields more UTF-16 units than it has bytes, so this is an upper
    // bound.
    result.reserve(in.size());
    if (!EachUtf16Unit(in, [&](char16_t unit) {
            result += unit;
            return true;
        })) {
        return false;
    }
    out = std::move(result);
    return true;
}

bool Utf8ToUtf16Into(std::string_view in, char16_t* out, size_t capacity, size_t& units) {
    size_t written = 0;
    const bool converted = EachUtf16Unit(in, [&](char16_t unit) {
        // Refusing here stops the conversion before anything is written past capacity.
        if (written == capacity) return false;
        out[written++] = unit;
        return true;
    });
    units = converted ? written : 0;
    return converted;
}

bool Utf16ToUtf8(std::u16string_view in, std::string& out) {
    out.clear();
    std::string result;
    // A unit can take up to three bytes, so this is only a starting size.
    result.reserve(in.size());
    if (!EachUtf8Byte(in, [&](char byte) {
            result += byte;
            return true;
        })) {
        return false;
    }
    out = std::move(result);
    return true;
}

bool Utf16ToUtf8Into(std::u16string_view in, char* out, size_t capacity, size_t& bytes) {
    size_t written = 0;
    const bool converted = EachUtf8Byte(in, [&](char byte) {
        if (written == capacity) return false;
        out[written++] = byte;
        return true;
    });
    bytes = converted ? written : 0;
    return converted;
}

std::string Utf8Of(std::u16string_view in) {
    std::string out;
    // Empty input and invalid input both give an empty string.
    return Utf16ToUtf8(in, out) ? out : std::string();
}

// Only A to Z are folded; any other byte, including those of non-ASCII characters, must match
// exactly.
bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) {
            return false;
        }
    }
    return true;
}

std::string LowerHex(std::span<const uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * bytes.size());
    for (const uint8_t byte : bytes) {
        // The high nibble comes first: 0x3A gives "3a".
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}

}  // namespace cv
