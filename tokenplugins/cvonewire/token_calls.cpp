/*
 * Carries out the 1-Wire plug-in's calls on the shared PluginState. OpenPlugin stores valid
 * adapter settings and takes a library use; each token call builds a Session, whose destructor
 * closes it on every return. Tokens are found by the TMEX line search, and objects are files with
 * the object extension in the key's object directory.
 */
#include "tokenplugins/cvonewire/token_calls.h"

#include <cstring>
#include <string>

#include "tokenplugins/cvonewire/adapter_settings.h"
#include "tokenplugins/cvonewire/key_access.h"
#include "tokenplugins/cvonewire/object_files.h"
#include "tokenplugins/cvonewire/onewire_logger.h"
#include "tokenplugins/support/name_slots.h"

namespace cvt::onewire {

namespace {

bool ValidObjectName(const char* object) {
    // strnlen stops one past the limit, so an overlong name is refused without scanning it to its
    // end.
    if (::strnlen(object, kMaxObjectName + 1) <= kMaxObjectName) return true;
    ONEWIRE_LOG("Invalid object name; only 4 symbols are supported!\n");
    return false;
}

// A session on the token's key, in its object directory.
CvtStatus OpenObjectDirectory(Session& session, const char* token) {
    // Each step runs only if the ones before succeeded, and the first failure is returned.
    CvtStatus status = session.Open();
    if (status == CVT_OK) status = SelectKey(session, token);
    if (status == CVT_OK) status = EnterObjectDirectory(session);
    return status;
}

}  // namespace

CvtStatus OpenPlugin(PluginState& state, const void* settings, int size) {
    // Dropping any earlier use first keeps repeated opens from stacking library uses; with no use
    // it does nothing.
    ClosePlugin(state);
    AdapterSettings taken;
    if (const CvtStatus status = ReadAdapterSettings(settings, size, taken); status != CVT_OK) return status;
    // Stored only once valid, and kept even if the library then fails to load.
    state.settings = taken;
    return state.library.Load();
}

void ClosePlugin(PluginState& state) { state.library.Unload(); }

// count and total are zeroed before anything else, so a failed call reports no tokens.
CvtStatus GetTokens(PluginState& state, void* buffer, int size, int* count, int* total) {
    *count = *total = 0;
    Session session(state);
    if (const CvtStatus status = session.Open(); status != CVT_OK) return status;
    const TmexApi& api = session.api();
    NameSlots slots(buffer, size);
    for (int16_t found = api.TMFirst(session.handle(), session.state()); found != 0;
         found = api.TMNext(session.handle(), session.state())) {
        if (found < 0) {
            ONEWIRE_LOG("The line search failed with %d\n", found);
            return CVT_ERROR;
        }
        int16_t rom[8];
        if (!ReadRom(session, rom)) return CVT_ERROR;
        // Keys of other families are neither listed nor counted.
        if (!IsTokenFamily(rom)) continue;
        ++*total;
        // total counts every token and count only the names Put accepted: if it takes two of
        // three, count is 2 and total 3.
        if (slots.Put(TokenNameOfRom(rom))) ++*count;
    }
    return CVT_OK;
}

CvtStatus InitToken(PluginState& state, const char* token) {
    Session session(state);
    CvtStatus status = session.Open();
    if (status == CVT_OK) status = SelectKey(session, token);
    if (status != CVT_OK) return status;
    const int16_t formatted = session.api().TMFormat(session.handle(), session.state());
    // A zero or negative answer means the format failed.
    if (formatted <= 0) {
        ONEWIRE_LOG("TMFormat failed with %d\n", formatted);
        return CVT_ERROR;
    }
    // The format already succeeded, so failing to make the object directory is reported as a write
    // error.
    return MakeObjectDirectory(session) == CVT_OK ? CVT_OK : CVT_WRITE_ERROR;
}

CvtStatus GetObjects(PluginState& state, const char* token, void* buffer, int size, int* count, int* total) {
    *count = *total = 0;
    Session session(state);
    if (const CvtStatus status = OpenObjectDirectory(session, token); status != CVT_OK) return status;
    const TmexApi& api = session.api();
    NameSlots slots(buffer, size);
    TMFileName file{};
    for (int16_t found = api.TMFirstFile(session.handle(), session.state(), &file); found != 0;
         found = api.TMNextFile(session.handle(), session.state(), &file)) {
        if (found < 0) {
            ONEWIRE_LOG("The directory listing failed with %d\n", found);
            return CVT_READ_ERROR;
        }
        // Files with another extension are skipped and not counted.
        if (file.extension != kObjectExtension) continue;
        ++*total;
        if (slots.Put(ListedName(file))) ++*count;
    }
    return CVT_OK;
}

CvtStatus GetObjectFlags(PluginState& state, const char* token, const char* object, uint32_t* flags) {
    if (!ValidObjectName(object)) return CVT_BAD_PARAMETER;
    Session session(state);
    if (const CvtStatus status = OpenObjectDirectory(session, token); status != CVT_OK) return status;
    // Only an object whose file is found gets flags, and those are always 0.
    if (const CvtStatus status = FindObjectFile(session, object); status != CVT_OK) return status;
    *flags = 0;
    return CVT_OK;
}

CvtStatus ReadObject(PluginState& state, const char* token, const char* object, void* buffer, int bufferSize,
                     int* size) {
    if (!ValidObjectName(object)) return CVT_BAD_PARAMETER;
    Session session(state);
    if (const CvtStatus status = OpenObjectDirectory(session, token); status != CVT_OK) return status;
    cv::mem::LockedBuffer data;
    size_t length = 0;
    // size reports the whole object while only what fits is copied: a 100-byte object read into 40
    // bytes copies 40 and reports 100.
    if (const CvtStatus status = ReadObjectData(session, object, data, &length); status != CVT_OK) return status;
    *size = static_cast<int>(length);
    std::memcpy(buffer, data.data(), std::min(length, static_cast<size_t>(bufferSize)));
    return CVT_OK;
}

CvtStatus WriteObject(PluginState& state, const char* token, const char* object, const void* data, int size) {
    // Checked before a session is opened, so an oversized write never touches the line.
    if (size > kMaxObjectSize || !ValidObjectName(object)) return CVT_BAD_PARAMETER;
    Session session(state);
    if (const CvtStatus status = OpenObjectDirectory(session, token); status != CVT_OK) return status;
    return WriteObjectData(session, object, static_cast<const uint8_t*>(data), size);
}

CvtStatus DeleteObject(PluginState& state, const char* token, const char* object) {
    if (!ValidObjectName(object)) {
        ONEWIRE_LOG("Invalid parameter\n");
        return CVT_BAD_PARAMETER;
    }
    Session session(state);
    if (const CvtStatus status = OpenObjectDirectory(session, token); status != CVT_OK) return status;
    return DeleteObjectFiles(session, object);
}

bool TestLine(PluginState& state, const AdapterSettings& settings) {
    // The tested settings stay in the plug-in's state after the test.
    state.settings = settings;
    if (state.library.Load() != CVT_OK) return false;
    bool answered = false;
    {
        // Scoped so the session is closed, calling TMClose and TMEndSession, before the library is
        // unloaded below.
        Session session(state);
        // A positive answer from TMFirst means a device was found on the line.
        if (session.Open() == CVT_OK) answered = session.api().TMFirst(session.handle(), session.state()) > 0;
    }
    state.library.Unload();
    return answered;
}

}  // namespace cvt::onewire
