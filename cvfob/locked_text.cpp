/*
 * Converts a Qt UTF-16 string into UTF-8 inside a fixed caller field, one code point at a time.
 * The field is wiped first, and each temporary byte group is wiped after it is copied.
 */
#include "cvfob/locked_text.h"

#include <cstdint>

#include "platform/memory/locked_memory.h"

namespace cvfob {

namespace {

// The UTF-8 bytes of one code point; an unpaired surrogate becomes U+FFFD.
size_t Encode(char32_t point, char (&bytes)[4]) {
    if (point < 0x80) {
        bytes[0] = static_cast<char>(point);
        return 1;
    }
    // For example, é is U+00E9: 0xC0|(0xE9>>6) gives 0xC3 and 0x80|(0xE9&0x3F) gives 0xA9.
    if (point < 0x800) {
        bytes[0] = static_cast<char>(0xC0 | (point >> 6));
        bytes[1] = static_cast<char>(0x80 | (point & 0x3F));
        return 2;
    }
    if (point < 0x10000) {
        bytes[0] = static_cast<char>(0xE0 | (point >> 12));
        bytes[1] = static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        bytes[2] = static_cast<char>(0x80 | (point & 0x3F));
        return 3;
    }
    // Only U+10000..U+10FFFF reaches here, because only combined surrogate pairs exceed 0xFFFF.
    bytes[0] = static_cast<char>(0xF0 | (point >> 18));
    bytes[1] = static_cast<char>(0x80 | ((point >> 12) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    bytes[3] = static_cast<char>(0x80 | (point & 0x3F));
    return 4;
}

}  // namespace

void CopyToField(QStringView text, std::span<char> field) {
    if (field.empty()) {
        return;
    }
    // Wiping the whole field first leaves every byte after the text zero, and that also terminates
    // it.
    cv::mem::SecureWipe(field.data(), field.size());
    size_t used = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t point = text[i].unicode();
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            point = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        } else if (text[i].isSurrogate()) {
            point = 0xFFFD;
        }
        char bytes[4];
        const size_t length = Encode(point, bytes);
        // A character that does not fit ends the copy whole, so no partial sequence is written.
        // For a field of 4 holding "aé€", a and é use 3 bytes, € needs 3 more and is dropped.
        if (used + length > field.size() - 1) {
            break;
        }
        for (size_t j = 0; j < length; ++j) field[used++] = bytes[j];
        cv::mem::SecureWipe(bytes, sizeof bytes);
    }
}

}  // namespace cvfob
