/*
 * Carries out the plug-in's object calls, each in sessions it opens itself through
 * OpenTokenSession. Read, write and delete first ask GetObjectFlags, in a session of its own
 * without log-in, whether the PIN is needed. They then open a second session in an ObjectAccess,
 * log in there when needed, inspect the object again with InspectObject, and read, create or
 * destroy its data and flags objects through object_store. The log-in ends before its session when
 * ObjectAccess goes out of scope. Writes create the new pair before destroying the old, so a
 * failure before that point leaves the old pair in place.
 */
#include "tokenplugins/pkcs11/object_operations.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "tokenplugins/pkcs11/object_state.h"
#include "tokenplugins/pkcs11/plugin_logger.h"
#include "tokenplugins/pkcs11/require_pin.h"
#include "tokenplugins/pkcs11/token_session.h"

namespace cvt::pkcs11 {

namespace {

// Labels are names of at most 31 bytes; one far longer is refused.
constexpr size_t kMaxLabel = 65536;

// Only the CVT_OBJ_PIN_REQUIRED bit counts; no other flag bit ever asks for the PIN.
bool NeedsPin(uint32_t flags) { return (flags & CVT_OBJ_PIN_REQUIRED) != 0; }

// A session on the token, logged in as the user when asked.
class ObjectAccess {
public:
    // Uses Unrecognised::kError, so here a token the module does not recognise is a plain failure.
    CvtStatus Open(Module& module, const char* token, SessionKind kind) {
        const CvtStatus status = OpenTokenSession(module, token, kind, Unrecognised::kError, session_);
        if (status != CVT_OK) PKCS_LOG("Failed to open a session!\n");
        return status;
    }
    // Must follow a successful Open, since it dereferences the session. The log-in lasts as long
    // as this ObjectAccess, and its status is CPKCSLogin's, e.g. CVT_WRONG_PIN for a wrong PIN.
    CvtStatus LogIn(const char* pin) {
        login_.emplace(*session_, CKU_USER, pin);
        return login_->status();
    }
    const Session& session() const { return *session_; }

private:
    // Declared before login_, so login_ is destroyed first and its log-out runs while the session
    // is still open.
    std::optional<Session> session_;
    std::optional<CPKCSLogin> login_;
};

// A label longer than kMaxLabel leaves label empty, which gives CVT_READ_ERROR rather than a cut
// name.
CvtStatus ReadLabel(const Session& session, CK_OBJECT_HANDLE object, CvtName& name) {
    std::optional<std::vector<uint8_t>> label;
    if (const CvtStatus status = ReadSmallAttribute(session, object, CKA_LABEL, kMaxLabel, label); status != CVT_OK) {
        return status;
    }
    if (!label) return CVT_READ_ERROR;
    name = NameFromLabel(*label);
    return CVT_OK;
}

// A session on the token and what it sees of the object.
CvtStatus InspectOnToken(Module& module, const char* token, const char* object, SessionKind kind,
                         std::optional<Session>& session, ObjectState& state) {
    // Asks with Unrecognised::kAskTokenState rather than kError, so an unrecognised token takes
    // OpenTokenSession's token-state path instead of failing outright.
    if (const CvtStatus status = OpenTokenSession(module, token, kind, Unrecognised::kAskTokenState, session);
        status != CVT_OK) {
        return status;
    }
    // The session is handed back to the caller because the handles in state are only usable within
    // it.
    return InspectObject(*session, object, state);
}

}  // namespace

// Runs without log-in, so a private data object does not show; ObjectState then counts it as
// private, and bit 0 is set.
CvtStatus GetObjectFlags(Module& module, const char* token, const char* object, uint32_t* flags) {
    std::optional<Session> session;
    ObjectState state;
    if (const CvtStatus status = InspectOnToken(module, token, object, SessionKind::kReadOnly, session, state);
        status != CVT_OK) {
        return status;
    }
    // RequirePinSetting is read again on each call. No word comes back only when the session sees
    // neither a flags nor a data object.
    const std::optional<uint32_t> reported = ReportedFlags(state, RequirePinSetting());
    if (!reported) return CVT_NOT_FOUND;
    *flags = *reported;
    return CVT_OK;
}

// No log-in: the flags object is always created public, so a read-write session without the PIN is
// enough.
CvtStatus SetObjectFlags(Module& module, const char* token, const char* object, uint32_t flags) {
    std::optional<Session> session;
    ObjectState state;
    if (const CvtStatus status = InspectOnToken(module, token, object, SessionKind::kReadWrite, session, state);
        status != CVT_OK) {
        return status;
    }
    // Needs a visible flags object; an object that has only data gets no flags here.
    if (state.flagsObjects.empty()) return CVT_NOT_FOUND;
    // Bit 0 must match the data's privacy, which only a rewrite of the data changes. Example:
    // private data and flags 0 give CVT_PIN_REQUIRED. Data the session cannot see counts as
    // private as well.
    if (NeedsPin(flags) != state.dataPrivate) {
        PKCS_LOG("Protection of an object changes only by writing it again\n");
        return CVT_PIN_REQUIRED;
    }
    const auto value = FlagsValue(flags);
    CK_OBJECT_HANDLE created = CK_INVALID_HANDLE;
    // The new flags object comes first: if creating it fails, the old ones are untouched.
    if (const CvtStatus status =
            CreateStored(*session, StoredPart::kFlags, object, false, value.data(), value.size(), created);
        status != CVT_OK) {
        return status;
    }
    if (DestroyStored(*session, state.flagsObjects) != CVT_OK) {
        // The result of this clean-up is not checked; CVT_WRITE_ERROR is returned either way.
        DestroyStored(*session, {created});
        return CVT_WRITE_ERROR;
    }
    return CVT_OK;
}

// Lists the labels of flags objects only, so an object that has data but no flags object is not
// listed.
CvtStatus GetObjects(Module& module, const char* token, void* buffer, int size, int* count, int* total) {
    *count = *total = 0;
    // Zeroes the whole buffer, so name slots past count stay empty.
    if (buffer != nullptr && size > 0) std::memset(buffer, 0, static_cast<size_t>(size));
    std::optional<Session> session;
    if (const CvtStatus status = OpenTokenSession(module, token, SessionKind::kReadOnly, Unrecognised::kError, session);
        status != CVT_OK) {
        // A token the module does not recognise has no objects: zero counts and CVT_OK.
        if (session && session->result() == CKR_TOKEN_NOT_RECOGNIZED) return CVT_OK;
        PKCS_LOG("InitAndGetSlot failed, status=%d\n", status);
        return status;
    }
    Handles found;
    if (const CvtStatus status = FindStored(*session, StoredPart::kFlags, nullptr, found); status != CVT_OK) {
        return status;
    }
    // Whole names only. Example: a buffer the size of two and a half names holds 2 names, and
    // total still tells how many exist.
    const size_t capacity = size > 0 ? static_cast<size_t>(size) / kCvtNameSize : 0;
    const size_t listed = std::min(found.size(), capacity);
    auto* names = static_cast<CvtName*>(buffer);
    for (size_t i = 0; i < listed; ++i) {
        // One unreadable label fails the whole listing, and count and total stay 0.
        if (const CvtStatus status = ReadLabel(*session, found[i], names[i]); status != CVT_OK) return status;
    }
    *count = static_cast<int>(listed);
    *total = static_cast<int>(found.size());
    return CVT_OK;
}

// GetObjectFlags runs first in its own session; CVT_NOT_FOUND from it ends the delete.
CvtStatus DeleteObject(Module& module, const BuildProfile& build, const char* token, const char* object,
                       const char* pin, int usePin) {
    uint32_t flags = 0;
    if (const CvtStatus status = GetObjectFlags(module, token, object, &flags); status != CVT_OK) return status;
    ObjectAccess access;
    if (const CvtStatus status = access.Open(module, token, SessionKind::kReadWrite); status != CVT_OK) {
        return status;
    }
    // build.deleteNeedsPin makes every delete of this build need the PIN, whatever the object's
    // flags.
    const bool needsPin = NeedsPin(flags) || build.deleteNeedsPin;
    if (needsPin && usePin == 0) {
        PKCS_LOG("Failed: Pin is required, but not available.\n");
        return CVT_PIN_REQUIRED;
    }
    // A PIN that is offered is used even when none is needed.
    if (needsPin || usePin != 0) {
        if (const CvtStatus status = access.LogIn(pin); status != CVT_OK) return status;
    }
    ObjectState state;
    // Inspected again in this session: handles from GetObjectFlags's session are not usable here,
    // and private data shows only after the log-in.
    if (const CvtStatus status = InspectObject(access.session(), object, state); status != CVT_OK) return status;
    // Data goes before flags. If destroying the flags fails, the data is already gone but the
    // flags object remains, and the call still fails.
    if (const CvtStatus status = DestroyStored(access.session(), state.dataObjects); status != CVT_OK) {
        return status;
    }
    if (const CvtStatus status = DestroyStored(access.session(), state.flagsObjects); status != CVT_OK) {
        return status;
    }
    PKCS_LOG("Object deleted successfully\n");
    return CVT_OK;
}

CvtStatus WriteObject(Module& module, const char* token, const char* object, const char* pin, int usePin,
                      uint32_t flags, const void* data, int size) {
    uint32_t oldFlags = 0;
    const CvtStatus existing = GetObjectFlags(module, token, object, &oldFlags);
    // CVT_NOT_FOUND only means there is no old object to replace; any other failure ends the
    // write.
    if (existing != CVT_OK && existing != CVT_NOT_FOUND) return existing;
    ObjectAccess access;
    if (const CvtStatus status = access.Open(module, token, SessionKind::kReadWrite); status != CVT_OK) {
        PKCS_LOG("Failed to init slot with status %d\n", status);
        return status;
    }
    // Example: old flags 1, new flags 0 and usePin 0 give CVT_PIN_REQUIRED, because the old
    // private data is replaced only after a log-in.
    const bool needsPin = NeedsPin(flags) || (existing == CVT_OK && NeedsPin(oldFlags)) || usePin != 0;
    if (needsPin && usePin == 0) {
        PKCS_LOG("Pin is required but not supported\n");
        return CVT_PIN_REQUIRED;
    }
    if (needsPin) {
        if (const CvtStatus status = access.LogIn(pin); status != CVT_OK) return status;
    }
    const Session& session = access.session();
    ObjectState old;
    // Inspected after the log-in, so old.dataObjects also holds private data that the first
    // session could not see.
    if (const CvtStatus status = InspectObject(session, object, old); status != CVT_OK) return status;

    // With null data, a pointer to this byte is passed so the template's value pointer is never
    // null. The length still comes from size.
    static const uint8_t kNoData = 0;
    CK_OBJECT_HANDLE newData = CK_INVALID_HANDLE, newFlags = CK_INVALID_HANDLE;
    // The data object's CKA_PRIVATE follows bit 0 of the new flags, which is where GetObjectFlags
    // later takes bit 0 from.
    if (const CvtStatus status = CreateStored(session, StoredPart::kData, object, NeedsPin(flags),
                                              data != nullptr ? data : &kNoData, static_cast<size_t>(size), newData);
        status != CVT_OK) {
        return status;
    }
    const auto value = FlagsValue(flags);
    // The flags object is always public, so GetObjectFlags and GetObjects can read it without
    // log-in.
    if (const CvtStatus status =
            CreateStored(session, StoredPart::kFlags, object, false, value.data(), value.size(), newFlags);
        status != CVT_OK) {
        PKCS_LOG("Failed to set object value with status %d\n", status);
        // Rollback: the new data is destroyed, and the old pair has not been touched yet.
        DestroyStored(session, {newData});
        return status;
    }
    if (!old.dataObjects.empty()) PKCS_LOG("Deleteing old object...\n");
    // If the old data cannot be destroyed, the new pair is destroyed again.
    if (DestroyStored(session, old.dataObjects) != CVT_OK) {
        DestroyStored(session, {newFlags, newData});
        return CVT_WRITE_ERROR;
    }
    // The new pair is complete: a flags object left over is cleared by the next write or delete.
    if (DestroyStored(session, old.flagsObjects) != CVT_OK) return CVT_WRITE_ERROR;
    return CVT_OK;
}

CvtStatus ReadObject(Module& module, const char* token, const char* object, const char* pin, int usePin, void* buffer,
                     int bufferSize, int* size) {
    uint32_t flags = 0;
    if (const CvtStatus status = GetObjectFlags(module, token, object, &flags); status != CVT_OK) {
        PKCS_LOG("Failed to get object flags with status %d\n", status);
        return status;
    }
    // Checked before the second session is opened, so a missing PIN costs no session.
    if (NeedsPin(flags) && usePin == 0) {
        PKCS_LOG("Pin is required but not available!\n");
        return CVT_PIN_REQUIRED;
    }
    ObjectAccess access;
    if (const CvtStatus status = access.Open(module, token, SessionKind::kReadOnly); status != CVT_OK) {
        return status;
    }
    if (NeedsPin(flags) || usePin != 0) {
        PKCS_LOG("Logging onto key...\n");
        if (const CvtStatus status = access.LogIn(pin); status != CVT_OK) return status;
    }
    // FindStored takes a pointer to a std::string, so the name is copied into one.
    const std::string name(object);
    Handles found;
    if (const CvtStatus status = FindStored(access.session(), StoredPart::kData, &name, found); status != CVT_OK) {
        return status;
    }
    // Only the first data object found is read.
    if (found.empty()) return CVT_NOT_FOUND;
    size_t length = 0;
    // When the buffer is too small, ReadAttribute returns CVT_READ_ERROR but still sets length to
    // the full size.
    const CvtStatus status =
        ReadAttribute(access.session(), found.front(), CKA_VALUE, buffer, static_cast<size_t>(bufferSize), length);
    *size = static_cast<int>(std::min<size_t>(length, INT_MAX));
    if (status != CVT_OK) PKCS_LOG("Failed to get object value with status %d\n", status);
    return status;
}

}  // namespace cvt::pkcs11
