/*
 * Gives each RTError code its English text, prints formatted lines to standard output and builds
 * RTException records. Explain looks the code up in a table indexed by the code's number. A
 * static_assert ties the table's length to the last code, so a new code without a text does not
 * compile. Each RTException constructor funnels into the full one, which copies both texts into
 * fixed zero-padded fields through CopyText.
 */
#include "rtlib/rt_error.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Indexed by the numeric code: entry n is the text of the code whose value is n.
const char* const kExplanations[] = {
    "OK",                       // 0
    "Out of memory",            // 1
    "Memory addressing error",  // 2
    "Not an object",            // 3
    "NULL Object",              // 4
    "Permission denied",        // 5
    "Duplicate items",          // 6
    "Item not found",           // 7
    "Yet not implemented",      // 8
    "Not logged in",            // 9
    "Types mismatch",           // 10
    "Stack is full",            // 11
    "Stack is empty",           // 12
    "File error",               // 13
    "File format error",        // 14
    "Bad mode",                 // 15
    "Index out of bounds",      // 16
    "Netword error",            // 17 (the product's own spelling)
    "Exception",                // 18
    "Formula error",            // 19
    "Queue is empty",           // 20
    "Queue is full",            // 21
    "Already served",           // 22
    "In queue",                 // 23
    "bad operation",            // 24
    "Invalid format",           // 25
    "More data",                // 26
};
constexpr int kExplained = sizeof kExplanations / sizeof kExplanations[0];
// MoreData is the last code, so the table needs exactly MoreData + 1 texts.
static_assert(kExplained == RTError::MoreData + 1);

// Zero-pads and cuts to the record's size; a null text is empty.
void CopyText(char (&field)[RTException::kTextSize], const char* text) {
    std::memset(field, 0, sizeof field);
    // strncpy copies at most 127 bytes, so the last byte keeps the zero that memset wrote and the
    // field is always terminated.
    if (text) std::strncpy(field, text, sizeof field - 1);
}

}  // namespace

const char* RTError::Explain(Code code) { return Explain(static_cast<int>(code)); }

const char* RTError::Explain(int code) {
    // Negative numbers and numbers past the table fall back to the fixed text; for example, -1 and
    // 27 both give "Unknown error".
    return code >= 0 && code < kExplained ? kExplanations[code] : "Unknown error";
}

void RTError::Print(const char* format, ...) {
    char buffer[3072];
    va_list args;
    va_start(args, format);
    // vsnprintf stops at sizeof buffer - 1 characters and always terminates, so longer output is
    // cut at 3071 characters.
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    std::fputs(buffer, stdout);
    std::fputc('\n', stdout);
}

RTException::RTException() : RTException(RTError::OK, 0, nullptr, nullptr) {}

RTException::RTException(RTError::Code code, const char* object, const char* source)
    : RTException(code, 0, object, source) {}

RTException::RTException(RTError::Code code, int32_t aux, const char* object, const char* source)
    : code_(code), aux_(aux) {
    CopyText(object_, object);
    CopyText(source_, source);
}
