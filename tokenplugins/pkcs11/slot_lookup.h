#pragma once
// Slots and the tokens in them. A token is named by its serial number.
#include <string>
#include <vector>

#include "cvfob/cvt_types.h"
#include "tokenplugins/pkcs11/module.h"
#include "tokenplugins/pkcs11/pkcs11_api.h"

namespace cvt::pkcs11 {

inline constexpr size_t kMaxSlots = 256;

// The slots with a token present, at most 256; false when the module refuses the list.
bool PresentSlots(CK_FUNCTION_LIST& p11, std::vector<CK_SLOT_ID>& slots);

// A slot's token info (zeroed before the module fills it) and token name.
struct SlotToken {
    CK_RV result = CKR_OK;
    CK_TOKEN_INFO info{};
    std::string name;

    // A token the module does not recognise and that has no serial number
    // cannot be named: it is left out of lists and lookups.
    bool Unnamed() const { return result == CKR_TOKEN_NOT_RECOGNIZED && name.empty(); }
};
SlotToken ReadSlotToken(CK_FUNCTION_LIST& p11, CK_SLOT_ID slot);

// The slot of the named token, opening the module when it is not: 7 when no
// present token has that name, 2 when the slots cannot be listed.
CvtStatus FindTokenSlot(Module& module, const char* token, CK_SLOT_ID& slot);

// The status for a session refused with CKR_TOKEN_NOT_RECOGNIZED: 8 (no
// object store yet, so the caller may initialise the token) only when the
// token info lacks CKF_TOKEN_INITIALIZED; a token that has an object store
// and is not recognised for a moment gives 2, so nothing erases it.
CvtStatus UnrecognisedTokenStatus(CK_FUNCTION_LIST& p11, CK_SLOT_ID slot);

}  // namespace cvt::pkcs11
