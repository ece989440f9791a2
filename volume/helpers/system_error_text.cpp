/*
 * Maps Win32 error codes to the product's English wording and builds error-box texts from a
 * language format, the caller's text, the code and a system text. SystemErrorText is a linear
 * lookup in a fixed table. FormatSystemErrorMessage passes the format and a built-in fallback to
 * FormatTextArguments, then closes the result with a parenthesis.
 */
#include "volume/helpers/system_error_text.h"

#include <string>

#include "volume/helpers/text_arguments.h"

namespace cv::volume {
namespace {

struct CodeText {
    uint32_t code;
    const char* text;
};

// Worded for this product; a code without a text here shows no system text.
constexpr CodeText kTexts[] = {
    {1, "The operation is not supported."},
    {2, "The file does not exist."},
    {3, "The folder does not exist."},
    {4, "Too many files are open."},
    {5, "Access was refused."},
    {6, "The handle is not valid."},
    {8, "There is not enough memory."},
    {13, "The data are not valid."},
    {14, "There is not enough memory."},
    {19, "The medium is write-protected."},
    {21, "The device is not ready."},
    {23, "The data could not be read or written correctly."},
    {29, "The data could not be written."},
    {30, "The data could not be read."},
    {31, "A device attached to the system does not work."},
    {32, "The file is in use by another program."},
    {33, "A part of the file is locked by another program."},
    {38, "The end of the file was reached."},
    {50, "The request is not supported."},
    {80, "The file exists."},
    {87, "A parameter is not valid."},
    {112, "There is not enough space on the disk."},
    {122, "The buffer is too small."},
    {145, "The folder is not empty."},
    {161, "The path is not valid."},
    {170, "The resource is in use."},
    {183, "The file already exists."},
    {206, "The file name is too long."},
    {222, "The path names no regular file."},
    {267, "The path names a folder."},
    {1009, "The configuration registry is damaged."},
    {1409, "Another program already uses this hot key."},
    {1460, "The operation timed out."},
    {4319, "Global hot keys are not available on this desktop (they need an X11 display)."},
};

// The format has no closing ")" because FormatSystemErrorMessage appends one to whichever format
// is used.
constexpr std::string_view kBuiltInFormat = "%s\n(Error %u: %s";

}  // namespace

std::string SystemErrorText(uint32_t code) {
    for (const CodeText& entry : kTexts) {
        // Codes 8 and 14 share one wording; the first match ends the search.
        if (entry.code == code) return entry.text;
    }
    return {};
}

std::string FormatSystemErrorMessage(std::string_view format, std::string_view text, uint32_t code,
                                     std::string_view systemText) {
    // Trailing CR and LF are cut so that the ")" lands on the same line; "Access was refused.\r\n"
    // becomes "Access was refused.".
    while (!systemText.empty() && (systemText.back() == '\n' || systemText.back() == '\r')) {
        systemText.remove_suffix(1);
    }
    // Example with the built-in form: text "Cannot mount", code 5 and the trimmed system text give
    // "Cannot mount\n(Error 5: Access was refused.)".
    return FormatTextArguments(format, kBuiltInFormat, {TextArg(text), NumberArg(code), TextArg(systemText)}) + ")";
}

}  // namespace cv::volume
