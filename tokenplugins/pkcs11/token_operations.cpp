/*
 * Implements the plug-in's token calls on a loaded PKCS#11 module: listing token names, reporting
 * memory and library records, initialising a token and changing a PIN. Each call finds its slot
 * through the slot lookup helpers, reads the token record with ReadSlotToken and turns PKCS#11
 * return values into CvtStatus codes. Initialisation and PIN change open a read-write Session and
 * log in through CPKCSLogin before calling the module. GetTokens reloads the module, while
 * GetLibInfo only makes sure it is open.
 */
#include "tokenplugins/pkcs11/token_operations.h"

#include <cstring>
#include <string>
#include <vector>

#include "tokenplugins/pkcs11/plugin_logger.h"
#include "tokenplugins/pkcs11/slot_lookup.h"
#include "tokenplugins/pkcs11/token_session.h"
#include "tokenplugins/pkcs11/token_text.h"

namespace cvt::pkcs11 {

namespace {

// Writes the token record only to the plug-in log; the serial is printed through TokenNameOf, the
// same trimmed text that names the token in listings.
void LogTokenInfo(const CK_TOKEN_INFO& info) {
    PKCS_LOG("Token info: label <%s>, manufacturer <%s>, model <%s>, serial <%s>, flags %#08lX\n",
             TrimmedField(info.label, sizeof info.label).c_str(),
             TrimmedField(info.manufacturerID, sizeof info.manufacturerID).c_str(),
             TrimmedField(info.model, sizeof info.model).c_str(), TokenNameOf(info).c_str(), info.flags);
    PKCS_LOG("Sessions %lu of %lu, read-write %lu of %lu, PIN length %lu to %lu\n", info.ulSessionCount,
             info.ulMaxSessionCount, info.ulRwSessionCount, info.ulMaxRwSessionCount, info.ulMinPinLen,
             info.ulMaxPinLen);
    PKCS_LOG("Public memory %lu free of %lu, private memory %lu free of %lu\n", info.ulFreePublicMemory,
             info.ulTotalPublicMemory, info.ulFreePrivateMemory, info.ulTotalPrivateMemory);
    PKCS_LOG("Hardware v%u.%u, firmware v%u.%u\n", info.hardwareVersion.major, info.hardwareVersion.minor,
             info.firmwareVersion.major, info.firmwareVersion.minor);
}

}  // namespace

// Both counters start at 0 and the buffer is zeroed before anything can fail, so an early error
// leaves an empty list. Names go one per kCvtNameSize slot, and total rises only together with
// count, so the two always end equal.
CvtStatus GetTokens(Module& module, void* buffer, int size, int* count, int* total) {
    *count = *total = 0;
    if (buffer != nullptr && size > 0) std::memset(buffer, 0, static_cast<size_t>(size));
    if (const CvtStatus status = module.Reopen(); status != CVT_OK) return status;
    std::vector<CK_SLOT_ID> slots;
    if (!PresentSlots(module.functions(), slots)) {
        PKCS_LOG("Failed to get slot list\n");
        return CVT_ERROR;
    }
    // Only whole slots count: a size of 100 holds 3 names of 32 bytes, and a size of 0 or less
    // gives capacity 0, so the loop stops before the first slot is read.
    const int capacity = size > 0 ? size / kCvtNameSize : 0;
    for (const CK_SLOT_ID slot : slots) {
        if (*count >= capacity) {
            PKCS_LOG("Buffer ended; stopping enumeration\n");
            break;
        }
        const SlotToken token = ReadSlotToken(module.functions(), slot);
        if (token.Empty()) {
            PKCS_LOG("No token in slot %lu\n", slot);
            continue;
        }
        // CKR_TOKEN_NOT_RECOGNIZED goes on to the name checks below. Any other failure ends the
        // listing as an error, yet the names already written stay in the buffer and count keeps
        // their number.
        if (token.result != CKR_OK && token.result != CKR_TOKEN_NOT_RECOGNIZED) {
            PKCS_LOG("Failed to get token info with PKCS status %#08X\n", static_cast<unsigned>(token.result));
            return CVT_ERROR;
        }
        // Unnamed and uninitialised tokens take no slot, so the written names stay packed from the
        // start of the buffer.
        if (token.Unnamed()) {
            PKCS_LOG("Ignore unknown token\n");
            continue;
        }
        if (token.Uninitialised()) {
            PKCS_LOG("Ignore uninitialized token in slot %lu\n", slot);
            continue;
        }
        char* name = static_cast<char*>(buffer) + *count * kCvtNameSize;
        // The slot was zeroed at the start and strncpy copies at most kCvtNameSize - 1 bytes, so
        // the last byte stays NUL even for a name longer than 31 bytes.
        std::strncpy(name, token.name.c_str(), kCvtNameSize - 1);
        ++*count;
        ++*total;
    }
    return CVT_OK;
}

// An unrecognised token returns success with *info untouched. Only a recognised token fills the
// two figures, and both are taken from public memory.
CvtStatus GetTokenInfo(Module& module, const char* token, CvtTokenInfo* info) {
    CK_SLOT_ID slot = 0;
    if (const CvtStatus status = FindTokenSlot(module, token, slot); status != CVT_OK) return status;
    const SlotToken found = ReadSlotToken(module.functions(), slot);
    if (found.result == CKR_TOKEN_NOT_RECOGNIZED) {
        PKCS_LOG("Token is not recognized\n");
        return CVT_OK;
    }
    if (found.result != CKR_OK) {
        PKCS_LOG("Failed to get token info with PKCS status %#08X\n", static_cast<unsigned>(found.result));
        return CVT_ERROR;
    }
    LogTokenInfo(found.info);
    info->totalMemory = MemoryFigure(found.info.ulTotalPublicMemory);
    info->freeMemory = MemoryFigure(found.info.ulFreePublicMemory);
    return CVT_OK;
}

// Unlike GetTokens, this opens the module only when needed. An exception coming out of C_GetInfo
// is caught here and turned into an error.
CvtStatus GetLibInfo(Module& module, CvtLibraryInfo* info) {
    if (const CvtStatus status = module.EnsureOpen(); status != CVT_OK) return status;
    CK_INFO library{};
    CK_RV result = CKR_GENERAL_ERROR;
    try {
        result = module.functions().C_GetInfo(&library);
    } catch (...) {
        PKCS_LOG("C_GetInfo raised an exception\n");
        return CVT_ERROR;
    }
    if (result != CKR_OK) {
        PKCS_LOG("C_GetInfo failed with PKCS status %#08X\n", static_cast<unsigned>(result));
        return CVT_ERROR;
    }
    FillLibraryInfo(library, info);
    return CVT_OK;
}

// All PIN preconditions are checked before the slot lookup, so a missing PIN never reaches the
// token. The SO PIN must be given and flagged, a user PIN must come with setUserPin, and a build
// whose profile sets initNeedsUserPin requires setUserPin.
CvtStatus InitToken(Module& module, const BuildProfile& build, const char* token, const char* userPin,
                    const char* soPin, int setUserPin, int soPinGiven) {
    if (soPin == nullptr || soPinGiven == 0 || (setUserPin != 0 && userPin == nullptr) ||
        (build.initNeedsUserPin && setUserPin == 0)) {
        PKCS_LOG("A PIN that initialization needs is missing\n");
        return CVT_PIN_REQUIRED;
    }
    CK_SLOT_ID slot = 0;
    if (const CvtStatus status = FindTokenSlot(module, token, slot, TokenUse::kInitialise); status != CVT_OK) {
        return status;
    }
    // The label is 32 blanks, which is PKCS#11's blank padding for an empty fixed-width label, so
    // the token is initialised without a label.
    CK_UTF8CHAR label[32];
    std::memset(label, ' ', sizeof label);
    const CK_RV result = module.functions().C_InitToken(slot, PinBytes(soPin), std::strlen(soPin), label);
    if (result == CKR_PIN_INCORRECT) {
        PKCS_LOG("Invalid PIN\n");
        return CVT_WRONG_PIN;
    }
    if (result != CKR_OK) {
        PKCS_LOG("C_InitToken failed with PKCS status %#08X\n", static_cast<unsigned>(result));
        return CVT_ERROR;
    }
    // Without a user PIN to set, the call ends here. Otherwise the SO logs in on a read-write
    // session, as C_InitPIN needs, and sets the user PIN.
    if (setUserPin == 0) return CVT_OK;
    Session session(module.functions(), slot, SessionKind::kReadWrite);
    if (!session.open()) return CVT_ERROR;
    CPKCSLogin officer(session, CKU_SO, soPin);
    if (officer.status() != CVT_OK) return officer.status();
    const CK_RV pinSet = module.functions().C_InitPIN(session.handle(), PinBytes(userPin), std::strlen(userPin));
    if (pinSet != CKR_OK) {
        PKCS_LOG("C_InitPIN failed with PKCS status %#08X\n", static_cast<unsigned>(pinSet));
        return CVT_ERROR;
    }
    return CVT_OK;
}

// Opens a read-write session that reports an unrecognised token as an error, then logs the user in
// with the old PIN. A failed login returns the login's own status and C_SetPIN is not called.
CvtStatus ChangePin(Module& module, const char* token, const char* oldPin, const char* newPin) {
    if (oldPin == nullptr || newPin == nullptr) return CVT_PIN_REQUIRED;
    std::optional<Session> session;
    if (const CvtStatus status =
            OpenTokenSession(module, token, SessionKind::kReadWrite, Unrecognised::kError, session);
        status != CVT_OK) {
        return status;
    }
    CPKCSLogin user(*session, CKU_USER, oldPin);
    if (user.status() != CVT_OK) return user.status();
    const CK_RV result = module.functions().C_SetPIN(session->handle(), PinBytes(oldPin), std::strlen(oldPin),
                                                     PinBytes(newPin), std::strlen(newPin));
    if (result != CKR_OK) {
        PKCS_LOG("C_SetPIN failed with PKCS status %#08X\n", static_cast<unsigned>(result));
        return CVT_ERROR;
    }
    return CVT_OK;
}

}  // namespace cvt::pkcs11
