/*
 * Finds a 1-Wire key on the line by its token name and enters the key's object directory.
 * SelectKey walks the line search with TMFirst and TMNext, reading each ROM and comparing its
 * hexadecimal name with the token. It leaves the search standing on the matching key, which the
 * directory calls then act on, so SelectKey must run first. EnterObjectDirectory sets the current
 * directory to the root's "CVDN". When that answers not initialised, not found or directory
 * missing, it makes the directory and changes into it again.
 */
#include "tokenplugins/cvonewire/key_access.h"

#include <cstdio>
#include <cstring>

#include "tokenplugins/cvonewire/onewire_logger.h"

namespace cvt::onewire {

namespace {

// The four name characters carry no NUL; they are copied by their array size.
constexpr char kDirectoryName[4] = {'C', 'V', 'D', 'N'};
constexpr uint8_t kDirectoryExtension = 0x7F;

// The path starts at the root (reference '\\') and has the one entry "CVDN".
int16_t ChangeToObjectDirectory(const Session& session) {
    TMDirectoryPath path{};
    path.count = 1;
    path.reference = '\\';
    std::memcpy(path.entries[0], kDirectoryName, sizeof kDirectoryName);
    return session.api().TMChangeDirectory(session.handle(), session.state(), TMEX_DIR_SET, &path);
}

}  // namespace

std::string TokenNameOfRom(const int16_t (&rom)[8]) {
    char name[17];
    // The digits run from the last ROM byte to the first, so a ROM beginning 0x04 and ending 0xAB
    // gives a name starting "AB" and ending "04". The & 0xFF keeps one byte of each int16_t, and
    // the last snprintf writes the NUL into name[16].
    for (int i = 0; i < 8; ++i) std::snprintf(name + 2 * i, 3, "%02X", static_cast<unsigned>(rom[7 - i] & 0xFF));
    return name;
}

bool IsTokenFamily(const int16_t (&rom)[8]) {
    // The top bit is masked, so family byte 0x84 counts as 4 and qualifies.
    const int family = rom[0] & 0x7F;
    return family == 3 || family == 4;
}

bool ReadRom(const Session& session, int16_t (&rom)[8]) {
    // The ROM is zeroed first so a failed read leaves no stale bytes.
    std::memset(rom, 0, sizeof rom);
    const int16_t result = session.api().TMRom(session.handle(), session.state(), rom);
    // Any result below 1 is a failure.
    if (result < 1) ONEWIRE_LOG("TMRom failed with %d\n", result);
    return result >= 1;
}

CvtStatus SelectKey(const Session& session, const char* token) {
    const TmexApi& api = session.api();
    int16_t found = api.TMFirst(session.handle(), session.state());
    // The loop ends only on a match, the end of the search (0), a negative search result or a
    // failed ROM read.
    for (;;) {
        if (found == 0) {
            ONEWIRE_LOG("The key %s is not on the line\n", token);
            return CVT_NOT_INSERTED;
        }
        if (found < 0) {
            ONEWIRE_LOG("The line search failed with %d\n", found);
            return CVT_ERROR;
        }
        int16_t rom[8];
        if (!ReadRom(session, rom)) return CVT_ERROR;
        if (TokenNameOfRom(rom) == token) return CVT_OK;
        found = api.TMNext(session.handle(), session.state());
    }
}

CvtStatus MakeObjectDirectory(const Session& session) {
    TMFileName directory{};
    std::memcpy(directory.name, kDirectoryName, sizeof kDirectoryName);
    directory.extension = kDirectoryExtension;
    const int16_t made = session.api().TMDirectoryMR(session.handle(), session.state(), TMEX_DIR_MAKE, &directory);
    // A key that is not initialised is told apart from other failures, so callers can report
    // CVT_NOT_INITIALIZED.
    if (made == TMEX_NOT_INITIALISED) {
        ONEWIRE_LOG("TMDirectoryMR failed because device is not initialized, %d\n", made);
        return CVT_NOT_INITIALIZED;
    }
    if (made <= 0) {
        ONEWIRE_LOG("TMDirectoryMR failed with %d\n", made);
        return CVT_WRITE_ERROR;
    }
    return CVT_OK;
}

CvtStatus EnterObjectDirectory(const Session& session) {
    const int16_t changed = ChangeToObjectDirectory(session);
    if (changed > 0) return CVT_OK;
    // Other failures are read errors, and no attempt is made to create the directory.
    if (changed != TMEX_NOT_INITIALISED && changed != TMEX_NOT_FOUND && changed != TMEX_DIRECTORY_MISSING) {
        ONEWIRE_LOG("TMChangeDirectory failed with %d\n", changed);
        return CVT_READ_ERROR;
    }
    ONEWIRE_LOG("Failed to change directory! Trying to recreate it\n");
    if (const CvtStatus status = MakeObjectDirectory(session); status != CVT_OK) return status;
    // After the directory is made, the second change must succeed; otherwise the result is
    // reported as a write error.
    if (ChangeToObjectDirectory(session) <= 0) {
        ONEWIRE_LOG("Failed to change to created directory\n");
        return CVT_WRITE_ERROR;
    }
    return CVT_OK;
}

}  // namespace cvt::onewire
