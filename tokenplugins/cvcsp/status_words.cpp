/*
 * Turns a card's status word into a plug-in status and the text the log shows. DecodeStatusWord
 * checks in a fixed order: any SW1 below 61, the 61, 6C and 6F protocol words, 90 00, and the 63
 * C1 to 63 CF retry range. Only then does it scan the table of known words, and any word not found
 * there becomes CVT_ERROR with "Unknown error" and the word in hex. IsIncompleteAnswer picks out
 * the two protocol words that count as success but whose answer is not the one asked for.
 */
#include "tokenplugins/cvcsp/status_words.h"

#include <array>
#include <cstdio>

namespace cvt::cvcsp {

namespace {

struct KnownWord {
    uint16_t sw;
    const char* text;
    CvtStatus status;
};

// Searched in a straight line and the first match is taken. Each of the 34 words occurs once, so
// the order of rows does not change a result. 63 C0 is listed here because the retry-count range
// checked earlier starts at 63 C1.
constexpr std::array<KnownWord, 34> kKnownWords{{
    {0x6282, "END_OF_FILE_REACHED", CVT_READ_ERROR},
    {0x6283, "SELECTED_FILE_DEACTIVATED", CVT_WRONG_PIN},
    {0x6300, "VERIFICATION_FAILED", CVT_WRONG_PIN},
    {0x63C0, "ATTEMPTS_REMAINING=0", CVT_ERROR},
    {0x6285, "SELECTED_FILE_TERMINATED", CVT_NOT_FOUND},
    {0x6A82, "FILE_NOT_FOUND", CVT_NOT_FOUND},
    {0x6A83, "RECORD_NOT_FOUND", CVT_NOT_FOUND},
    {0x6A88, "DATA_OBJECT_NOT_FOUND", CVT_NOT_FOUND},
    {0x6502, "NOT_ENOUGH_EEPROM", CVT_NO_SPACE},
    {0x6A84, "NO_SPACE_IN_FILE", CVT_NO_SPACE},
    {0x6581, "MEMORY_FAILURE", CVT_ERROR},
    {0x6582, "MEMORY_TYPE_ERROR", CVT_ERROR},
    {0x6985, "CONDITIONS_NOT_SATISFIED", CVT_ERROR},
    {0x6500, "EXECUTION_ERROR", CVT_BAD_PARAMETER},
    {0x6501, "NOT_ENOUGH_RAM", CVT_BAD_PARAMETER},
    {0x6503, "CRYPTO_PARAM_ERROR", CVT_BAD_PARAMETER},
    {0x6504, "CRYPTO_EXECUTION_ERROR", CVT_BAD_PARAMETER},
    {0x6700, "WRONG_LENGTH", CVT_BAD_PARAMETER},
    {0x6981, "WRONG_FILE_TYPE", CVT_BAD_PARAMETER},
    {0x6982, "SECURITY_STATUS_NOT_SATISFIED", CVT_BAD_PARAMETER},
    {0x6983, "FILE_INVALID", CVT_BAD_PARAMETER},
    {0x6984, "DATA_INVALID", CVT_BAD_PARAMETER},
    {0x6986, "COMMAND_NOT_ALLOWED", CVT_BAD_PARAMETER},
    {0x6999, "APPLET_SELECT_FAILED", CVT_BAD_PARAMETER},
    {0x6A80, "WRONG_DATA", CVT_BAD_PARAMETER},
    {0x6A81, "FUNCTION_NOT_SUPPORTED", CVT_BAD_PARAMETER},
    {0x6A85, "LC_INCONSISTENT_WITH_TLV", CVT_BAD_PARAMETER},
    {0x6A86, "INCORRECT_P1P2", CVT_BAD_PARAMETER},
    {0x6A87, "LC_INCONSISTENT_WITH_P1P2", CVT_BAD_PARAMETER},
    {0x6A89, "FILE_ALREADY_EXISTS", CVT_BAD_PARAMETER},
    {0x6A8A, "DF_NAME_ALREADY_EXISTS", CVT_BAD_PARAMETER},
    {0x6B00, "WRONG_P1P2", CVT_BAD_PARAMETER},
    {0x6D00, "INS_NOT_SUPPORTED", CVT_BAD_PARAMETER},
    {0x6E00, "CLA_NOT_SUPPORTED", CVT_BAD_PARAMETER},
}};

// Formats one unsigned value into a 64-byte buffer. snprintf cuts longer output and still ends it
// with a terminator, so the returned string is always whole.
std::string Formatted(const char* format, unsigned value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

StatusWordMeaning DecodeStatusWord(uint16_t sw) {
    const unsigned sw1 = sw >> 8, sw2 = sw & 0xFF;
    // Every SW1 below 61 is success. For example 60 10 gives CVT_OK with "sw1=60 sw2=10".
    if (sw1 < 0x61) {
        char text[64];
        std::snprintf(text, sizeof text, "protocol: sw1=%x sw2=%x, no error", sw1, sw2);
        return {CVT_OK, text};
    }
    if (sw1 == 0x61) return {CVT_OK, Formatted("protocol: %x bytes remaining", sw2)};
    if (sw1 == 0x6C) return {CVT_OK, Formatted("protocol: CORRECT_LENGTH %x bytes", sw2)};
    if (sw1 == 0x6F) return {CVT_OK, Formatted("protocol: undocumented behavior (0x6F): sw2 = %x", sw2)};
    if (sw == 0x9000) return {CVT_OK, ""};
    // The low four bits are the retries left. For example 63 C5 gives CVT_WRONG_PIN with
    // ATTEMPTS_REMAINING=5.
    if (sw >= 0x63C1 && sw <= 0x63CF) return {CVT_WRONG_PIN, Formatted("ATTEMPTS_REMAINING=%u", sw2 & 0x0F)};
    for (const KnownWord& known : kKnownWords) {
        if (known.sw == sw) return {known.status, known.text};
    }
    return {CVT_ERROR, Formatted("Unknown error %x", sw)};
}

// Looks only at SW1, so 61 00 through 61 FF and 6C 00 through 6C FF all qualify.
bool IsIncompleteAnswer(uint16_t sw) { return (sw >> 8) == 0x61 || (sw >> 8) == 0x6C; }

}  // namespace cvt::cvcsp
