#include "tokenplugins/cvonewire/object_files.h"

#include <cstring>

#include "tokenplugins/cvonewire/onewire_logger.h"

namespace cvt::onewire {

namespace {

constexpr size_t kReadStep = 4096;

// The status of a failed TMOpenFile.
CvtStatus OpenFailure(int16_t result) {
    if (result == TMEX_NOT_FOUND) return CVT_NOT_FOUND;
    if (result == TMEX_BAD_PARAMETER) return CVT_BAD_PARAMETER;
    ONEWIRE_LOG("TMOpenFile failed with %d\n", result);
    return CVT_READ_ERROR;
}

// Reads a whole file into locked memory, growing it while the library says
// it is too small.
CvtStatus ReadFile(const Session& session, TMFileName file, cv::mem::LockedBuffer& data, size_t* length) {
    const TmexApi& api = session.api();
    const int16_t handle = api.TMOpenFile(session.handle(), session.state(), &file);
    if (handle < 0) return OpenFailure(handle);
    CvtStatus status = CVT_OK;
    for (size_t size = kReadStep;; size += kReadStep) {
        data = cv::mem::LockedBuffer(size);
        if (!data.valid()) {
            status = CVT_NO_MEMORY;
            break;
        }
        const int16_t read = api.TMReadFile(session.handle(), session.state(), handle, data.data(),
                                            static_cast<int16_t>(std::min<size_t>(size, kMaxObjectSize)));
        if (read == TMEX_BUFFER_TOO_SMALL && size < kMaxObjectSize) continue;
        if (read < 0) {
            ONEWIRE_LOG("TMReadFile failed with %d\n", read);
            status = CVT_READ_ERROR;
        } else {
            *length = static_cast<size_t>(read);
        }
        break;
    }
    api.TMCloseFile(session.handle(), session.state(), handle);
    return status;
}

// Creates a file and writes all the data into it: 0; 13 when the key has no
// room; 14. A file left incomplete is deleted again.
CvtStatus WriteFile(const Session& session, TMFileName file, const uint8_t* data, int size) {
    const TmexApi& api = session.api();
    int16_t maxWrite = 0;
    const int16_t handle = api.TMCreateFile(session.handle(), session.state(), &maxWrite, &file);
    if (handle < 0) {
        ONEWIRE_LOG("TMCreateFile failed with %d\n", handle);
        return handle == TMEX_NO_SPACE ? CVT_NO_SPACE : CVT_WRITE_ERROR;
    }
    const int16_t written =
        size > 0 ? api.TMWriteFile(session.handle(), session.state(), handle, data, static_cast<int16_t>(size)) : 0;
    api.TMCloseFile(session.handle(), session.state(), handle);
    if (written == size) return CVT_OK;
    ONEWIRE_LOG("TMWriteFile wrote %d of %d bytes\n", written, size);
    api.TMDeleteFile(session.handle(), session.state(), &file);
    return written == TMEX_NO_SPACE ? CVT_NO_SPACE : CVT_WRITE_ERROR;
}

// Deletes a file; a missing one counts as deleted.
CvtStatus DeleteFile(const Session& session, TMFileName file) {
    const int16_t deleted = session.api().TMDeleteFile(session.handle(), session.state(), &file);
    if (deleted >= 0) return CVT_OK;
    if (deleted == TMEX_NOT_FOUND) {
        ONEWIRE_LOG("Object not found - succeeded\n");
        return CVT_OK;
    }
    ONEWIRE_LOG("TMDeleteFile failed with %d\n", deleted);
    return CVT_WRITE_ERROR;
}

// Replaces the object file with the data (the staged copy's) and removes the
// staged copy once the object file is whole.
CvtStatus MoveStagedData(const Session& session, const char* object, const uint8_t* data, int size) {
    CvtStatus status = DeleteFile(session, ObjectFileName(object, kObjectExtension));
    if (status == CVT_OK) status = WriteFile(session, ObjectFileName(object, kObjectExtension), data, size);
    if (status != CVT_OK) {
        ONEWIRE_LOG("The staged copy of %s stays the object (%d)\n", object, status);
        return status;
    }
    return DeleteFile(session, ObjectFileName(object, kStagedExtension));
}

// Finishes a staged move left by a write cut short: 0 when there was none or
// it is done (or the staged copy holds the object still); the data read
// when the staged copy held some.
CvtStatus SettleStagedCopy(const Session& session, const char* object, cv::mem::LockedBuffer& data, size_t* length,
                           bool* staged) {
    *staged = false;
    const CvtStatus read = ReadFile(session, ObjectFileName(object, kStagedExtension), data, length);
    if (read == CVT_NOT_FOUND) return CVT_OK;
    if (read != CVT_OK) return read;
    if (*length == 0) {
        ONEWIRE_LOG("An empty staged copy of %s is left from a cut write: removed\n", object);
        return DeleteFile(session, ObjectFileName(object, kStagedExtension));
    }
    ONEWIRE_LOG("A staged copy of %s is left from a cut write: its move is finished\n", object);
    *staged = true;
    MoveStagedData(session, object, data.data(), static_cast<int>(*length));
    return CVT_OK;
}

}  // namespace

TMFileName ObjectFileName(const char* object, uint8_t extension) {
    TMFileName file{};
    std::memset(file.name, ' ', sizeof file.name);
    std::memcpy(file.name, object, ::strnlen(object, kMaxObjectName));
    file.extension = extension;
    return file;
}

std::string ListedName(const TMFileName& file) {
    const std::string name(file.name, sizeof file.name);
    return name.substr(0, name.find(' '));
}

CvtStatus ReadObjectData(const Session& session, const char* object, cv::mem::LockedBuffer& data, size_t* length) {
    bool staged = false;
    if (const CvtStatus status = SettleStagedCopy(session, object, data, length, &staged); status != CVT_OK) {
        return status;
    }
    if (staged) return CVT_OK;
    return ReadFile(session, ObjectFileName(object, kObjectExtension), data, length);
}

CvtStatus FindObjectFile(const Session& session, const char* object) {
    cv::mem::LockedBuffer data;
    size_t length = 0;
    return ReadObjectData(session, object, data, &length);
}

CvtStatus WriteObjectData(const Session& session, const char* object, const uint8_t* data, int size) {
    if (const CvtStatus status = DeleteFile(session, ObjectFileName(object, kStagedExtension)); status != CVT_OK) {
        return status;
    }
    if (size == 0) {
        // Nothing to stage: an empty copy would read as a staging cut short.
        const CvtStatus status = DeleteFile(session, ObjectFileName(object, kObjectExtension));
        return status == CVT_OK ? WriteFile(session, ObjectFileName(object, kObjectExtension), data, 0) : status;
    }
    if (const CvtStatus status = WriteFile(session, ObjectFileName(object, kStagedExtension), data, size);
        status != CVT_OK) {
        return status;
    }
    // From here the staged copy is the object: a failure to move it is
    // finished by the next lookup, so the write has taken place.
    MoveStagedData(session, object, data, size);
    return CVT_OK;
}

CvtStatus DeleteObjectFiles(const Session& session, const char* object) {
    if (const CvtStatus status = DeleteFile(session, ObjectFileName(object, kStagedExtension)); status != CVT_OK) {
        return status;
    }
    return DeleteFile(session, ObjectFileName(object, kObjectExtension));
}

}  // namespace cvt::onewire
