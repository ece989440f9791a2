/*
 * Gathers what one session sees of a named object: the flags objects and the 4-byte word of the
 * first one, then the data objects and whether the first one is private. ReportedFlags merges
 * these into one word, with bit 0 from the data's privacy or the RequirePIN setting and the other
 * bits from the stored word.
 */
#include "tokenplugins/pkcs11/object_state.h"

#include "tokenplugins/pkcs11/plugin_logger.h"

namespace cvt::pkcs11 {

namespace {

// A flags object of another length than 4 bytes is as good as none.
CvtStatus ReadStoredFlags(const Session& session, CK_OBJECT_HANDLE object, std::optional<uint32_t>& flags) {
    std::optional<std::vector<uint8_t>> value;
    // A limit of 4 means a longer value comes back empty, not as an error.
    if (const CvtStatus status = ReadSmallAttribute(session, object, CKA_VALUE, 4, value); status != CVT_OK) {
        return status;
    }
    if (value) flags = FlagsFromValue(*value);
    if (!flags) PKCS_LOG("Flags object of another length than 4 bytes ignored\n");
    return CVT_OK;
}

// A data object whose privacy cannot be read counts as private.
bool IsPrivate(const Session& session, CK_OBJECT_HANDLE object) {
    // Starts as CK_TRUE, so any failure leaves the object counted as private.
    CK_BBOOL value = CK_TRUE;
    size_t read = 0;
    // A short read, or any value other than CK_FALSE, also counts as private.
    return ReadAttribute(session, object, CKA_PRIVATE, &value, sizeof value, read) != CVT_OK || read != sizeof value ||
           value != CK_FALSE;
}

}  // namespace

CvtStatus InspectObject(const Session& session, const std::string& name, ObjectState& state) {
    // Reset first, so a failed call never leaves handles from an earlier call.
    state = {};
    if (const CvtStatus status = FindStored(session, StoredPart::kFlags, &name, state.flagsObjects); status != CVT_OK) {
        return status;
    }
    if (!state.flagsObjects.empty()) {
        const CvtStatus status = ReadStoredFlags(session, state.flagsObjects.front(), state.storedFlags);
        if (status != CVT_OK) return status;
    }
    if (const CvtStatus status = FindStored(session, StoredPart::kData, &name, state.dataObjects); status != CVT_OK) {
        return status;
    }
    // No visible data object counts as private too, since private data is hidden from a session
    // without log-in.
    state.dataPrivate = state.dataObjects.empty() || IsPrivate(session, state.dataObjects.front());
    return CVT_OK;
}

std::optional<uint32_t> ReportedFlags(const ObjectState& state, bool requirePin) {
    if (state.flagsObjects.empty() && state.dataObjects.empty()) return std::nullopt;
    // Example: stored word 0x6 with public data and RequirePIN off gives 0x6; with RequirePIN on,
    // or private data, it gives 0x7.
    uint32_t flags = state.storedFlags.value_or(0) & ~CVT_OBJ_PIN_REQUIRED;
    if (state.dataPrivate || requirePin) flags |= CVT_OBJ_PIN_REQUIRED;
    return flags;
}

}  // namespace cvt::pkcs11
