/*
 * Lists the slots that hold a token, reads the token in each, and finds a token by its name.
 * PresentSlots lists slots with the usual pair of C_GetSlotList calls. ReadSlotToken reads one
 * slot's token info and name. FindTokenSlot opens the module and walks that list comparing names.
 * UnrecognisedTokenStatus uses the token info to decide whether an unrecognised token may count as
 * uninitialised.
 */
#include "tokenplugins/pkcs11/slot_lookup.h"

#include <algorithm>

#include "tokenplugins/pkcs11/plugin_logger.h"
#include "tokenplugins/pkcs11/token_text.h"

namespace cvt::pkcs11 {

namespace {

// Slots may come and go between the two calls of a listing.
constexpr int kListAttempts = 4;
// Far more than any machine has; a count beyond it is a broken module.
constexpr CK_ULONG kSlotCountLimit = 65536;

}  // namespace

bool PresentSlots(CK_FUNCTION_LIST& p11, std::vector<CK_SLOT_ID>& slots) {
    for (int attempt = 0; attempt < kListAttempts; ++attempt) {
        CK_ULONG count = 0;
        // The first call asks only for the count, and the second fills the vector.
        // CKR_BUFFER_TOO_SMALL on the second call means slots appeared in between, so the listing
        // starts again, up to four times.
        CK_RV result = p11.C_GetSlotList(CK_TRUE, nullptr, &count);
        // A failed count, or one over the limit, ends the attempts at once; slots is then emptied
        // and false returned.
        if (result != CKR_OK || count > kSlotCountLimit) break;
        slots.assign(count, 0);
        result = p11.C_GetSlotList(CK_TRUE, slots.data(), &count);
        if (result == CKR_BUFFER_TOO_SMALL) continue;
        if (result != CKR_OK) break;
        // The count may shrink in the second call, and the result is also capped at 256; for
        // example, 3 counted and 2 returned keeps 2.
        slots.resize(std::min<size_t>({count, slots.size(), kMaxSlots}));
        return true;
    }
    slots.clear();
    return false;
}

bool SlotToken::Empty() const {
    return result == CKR_TOKEN_NOT_PRESENT || result == CKR_DEVICE_REMOVED || result == CKR_SLOT_ID_INVALID;
}

SlotToken ReadSlotToken(CK_FUNCTION_LIST& p11, CK_SLOT_ID slot) {
    SlotToken token;
    token.result = p11.C_GetTokenInfo(slot, &token.info);
    // The name is taken even when the call fails, so callers must check result before using it.
    token.name = TokenNameOf(token.info);
    return token;
}

CvtStatus FindTokenSlot(Module& module, const char* token, CK_SLOT_ID& slot, TokenUse use) {
    if (const CvtStatus status = module.EnsureOpen(); status != CVT_OK) return status;
    std::vector<CK_SLOT_ID> slots;
    if (!PresentSlots(module.functions(), slots)) {
        PKCS_LOG("Failed to get slot list\n");
        return CVT_ERROR;
    }
    for (const CK_SLOT_ID candidate : slots) {
        const SlotToken found = ReadSlotToken(module.functions(), candidate);
        // Slots whose info cannot be read, empty ones included, are skipped; unrecognised tokens
        // go on, since they may still carry a serial number.
        if (found.result != CKR_OK && found.result != CKR_TOKEN_NOT_RECOGNIZED) continue;
        // For kStore a blank token never matches, so only kInitialise can find it.
        if (found.Uninitialised() && use == TokenUse::kStore) continue;
        // An unrecognised token without a serial has an empty name and is passed over, even when
        // the requested name is empty.
        if (!found.Unnamed() && found.name == token) {
            slot = candidate;
            return CVT_OK;
        }
    }
    PKCS_LOG("Token <%s> is not present\n", token);
    return CVT_NOT_INSERTED;
}

CvtStatus UnrecognisedTokenStatus(CK_FUNCTION_LIST& p11, CK_SLOT_ID slot) {
    const SlotToken token = ReadSlotToken(p11, slot);
    // Token info that cannot be read at all is an error and gives no reason to initialise.
    if (token.result != CKR_OK && token.result != CKR_TOKEN_NOT_RECOGNIZED) return CVT_ERROR;
    if ((token.info.flags & CKF_TOKEN_INITIALIZED) != 0) {
        PKCS_LOG("The token is initialized but not recognized\n");
        return CVT_ERROR;
    }
    return CVT_NOT_INITIALIZED;
}

}  // namespace cvt::pkcs11
