/*
 * Maps a token status to its message key by its offset from the first status that has a text.
 */
#include "cvfob/status_texts.h"

namespace cvfob {

namespace {

// Statuses 3 to 15 in order, then the generic text.
constexpr const char* kStatusTexts[] = {
    "Token system error: Memory shortage.",
    "Token system error: Internal error - bad parameter.",
    "Token system error: Incorect settings.",
    "Token system error: Failed to open token driver. Tre to reinstall driver for your electronic key.",
    "Token system error: Token is not inserted. Please insert token and try again",
    "Token system error: Token is not initialized",
    "Token system error: PIN required.",
    "Token system error: Wrong PIN.",
    "Token system error: File not found on the token.",
    "Token system error: File read error on the token.",
    "Token system error: No space left on tje token.",
    "Token system error: File write error to the token. Remove write-protection and try again.",
    "Token system error: Error caught when calling PKCS library.",
    "Token system error.",
};
// Thirteen texts for the range plus the generic one; both lookups rely on this count.
static_assert(sizeof kStatusTexts / sizeof kStatusTexts[0] == 14);

constexpr CvtStatus kFirstWithText = CVT_NO_MEMORY;
constexpr CvtStatus kLastWithText = CVT_LIBRARY_EXCEPTION;

}  // namespace

const char* StatusText(CvtStatus status) {
    if (status < kFirstWithText || status > kLastWithText) {
        // Index 13, the generic text; e.g. status 16 or any negative status lands here.
        return kStatusTexts[kLastWithText - kFirstWithText + 1];
    }
    // E.g. CVT_NO_MEMORY gives index 0 and CVT_LIBRARY_EXCEPTION index 12, the last before the
    // generic text.
    return kStatusTexts[status - kFirstWithText];
}

}  // namespace cvfob
