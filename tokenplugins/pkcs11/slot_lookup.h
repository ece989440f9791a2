#pragma once
// Slots and the tokens in them. A token is named by its serial number.
// Modules list slots that hold no token the plug-in can use: SoftHSM2 always
// has a free slot with a blank token, smart-card modules list every reader.
// A slot without a token, or with a token the module reports uninitialised,
// is no token for every operation but initialisation.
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

    // The slot holds no token (any more): it is passed over.
    bool Empty() const;
    // A token the module does not recognise and that has no serial number
    // cannot be named: it is left out of lists and lookups.
    bool Unnamed() const { return result == CKR_TOKEN_NOT_RECOGNIZED && name.empty(); }
    // A token the module reports without CKF_TOKEN_INITIALIZED: it has no
    // object store until it is initialised. One the module does not
    // recognise keeps its place in lists, as its info may be incomplete.
    bool Uninitialised() const { return result == CKR_OK && (info.flags & CKF_TOKEN_INITIALIZED) == 0; }
};
SlotToken ReadSlotToken(CK_FUNCTION_LIST& p11, CK_SLOT_ID slot);

// What a token is looked up for.
enum class TokenUse {
    kStore,       // its objects, PIN or info: initialised tokens only
    kInitialise,  // initialisation: uninitialised tokens as well
};

// The slot of the named token, opening the module when it is not: 7 when no
// present token of that use has that name, 2 when the slots cannot be listed.
CvtStatus FindTokenSlot(Module& module, const char* token, CK_SLOT_ID& slot, TokenUse use = TokenUse::kStore);

// The status for a session refused with CKR_TOKEN_NOT_RECOGNIZED: 8 (no
// object store yet, so the caller may initialise the token) only when the
// token info lacks CKF_TOKEN_INITIALIZED; a token that has an object store
// and is not recognised for a moment gives 2, so nothing erases it.
CvtStatus UnrecognisedTokenStatus(CK_FUNCTION_LIST& p11, CK_SLOT_ID slot);

}  // namespace cvt::pkcs11
