/*
 * Provides the file-level steps the token calls are built from: selecting the index or data
 * folder, walking the index folder into IndexContents, choosing a free identifier, and creating,
 * writing, reading and deleting files. SelectFolder always starts from the master file. CreateFile
 * and WriteFileData act in whatever folder the caller selected last, so StoreNewPair selects each
 * folder before them. Vendor failures are mapped by card code: a missing file to CVT_NOT_FOUND
 * where absence is expected, a security refusal to CVT_PIN_REQUIRED and lack of space to
 * CVT_NO_SPACE.
 */
#include "tokenplugins/cvrusk/token_files.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "tokenplugins/cvrusk/rusk_logger.h"

namespace cvt::rusk {

namespace {

// A file-control-parameter object, removed when it goes.
class Fcp {
public:
    // A failed creation leaves fcp_ null. Users check get() before use, and the destructor then
    // skips removal.
    explicit Fcp(const VendorApi& api) : api_(api) {
        if (api_.rtFCP_CreateFCP(&fcp_) == 0) fcp_ = nullptr;
    }
    ~Fcp() {
        if (fcp_ != nullptr) api_.rtFCP_RemoveFCP(fcp_);
    }
    Fcp(const Fcp&) = delete;
    Fcp& operator=(const Fcp&) = delete;
    RT_FCP get() const { return fcp_; }

private:
    const VendorApi& api_;
    RT_FCP fcp_ = nullptr;
};

// Public objects let anyone read, update and delete; RT_RULE_NONE fills the second slot of each
// rule.
constexpr RT_ACCESS_RULE kPublicRules[3] = {{RT_OP_READ, {RT_RULE_ANYONE, RT_RULE_NONE}},
                                            {RT_OP_UPDATE, {RT_RULE_ANYONE, RT_RULE_NONE}},
                                            {RT_OP_DELETE, {RT_RULE_ANYONE, RT_RULE_NONE}}};
// Protected files allow each operation after either an administrator or a user login.
constexpr RT_ACCESS_RULE kProtectedRules[3] = {{RT_OP_READ, {RT_RULE_ADMIN, RT_RULE_USER}},
                                               {RT_OP_UPDATE, {RT_RULE_ADMIN, RT_RULE_USER}},
                                               {RT_OP_DELETE, {RT_RULE_ADMIN, RT_RULE_USER}}};

// The status of a failed creation or deletion.
CvtStatus RefusalStatus(const char* what, const VendorError& error) {
    RUSK_LOG("%s failed: %s\n", what, error.text.c_str());
    // Any card code other than these two becomes CVT_ERROR.
    if (error.card == RTSW_SECURITY_NOT_SATISFIED) return CVT_PIN_REQUIRED;
    if (error.card == RTSW_NOT_ENOUGH_SPACE) return CVT_NO_SPACE;
    return CVT_ERROR;
}

// Reads the selected file's record: none when it is not one.
std::optional<IndexRecord> ReadRecord(const ReaderSession& session, uint32_t length, CvtStatus& status) {
    // Starts as kSize so a file of the wrong length, which is never read, is logged as a size
    // problem.
    RecordProblem problem = RecordProblem::kSize;
    std::array<uint8_t, kIndexRecordSize> bytes{};
    if (length == kIndexRecordSize) {
        uint32_t done = 0;
        if (session.api().rtReadFile(session.reader(), 0, bytes.data(), kIndexRecordSize, &done) == 0) {
            RUSK_LOG("rtReadFile failed: %s\n", LastVendorError(session.api()).text.c_str());
            status = CVT_ERROR;
            return std::nullopt;
        }
        // A short read gives a span under 40 bytes, which DecodeIndexRecord rejects as kSize. min
        // keeps the span inside the array.
        if (auto record = DecodeIndexRecord(std::span(bytes.data(), std::min(done, kIndexRecordSize)), &problem)) {
            return record;
        }
    }
    // A bad record is skipped, not an error. It names no object, but its file identifier stays in
    // fileIds.
    RUSK_LOG(problem == RecordProblem::kSize ? "Invalid file size. Ignore.\n" : "Invalid file signature. Ignore.\n");
    return std::nullopt;
}

}  // namespace

CvtStatus SelectFolder(const ReaderSession& session, uint16_t folder) {
    const VendorApi& api = session.api();
    // Selecting the master file first makes the folder choice independent of where an earlier step
    // left the reader.
    if (api.rtSelectMF(session.reader()) == 0) {
        RUSK_LOG("rtSelectMF failed: %s\n", LastVendorError(api).text.c_str());
        return CVT_ERROR;
    }
    if (api.rtSelectChildFolderByID(session.reader(), folder) != 0) return CVT_OK;
    const VendorError error = LastVendorError(api);
    if (error.card == RTSW_FILE_NOT_FOUND) {
        RUSK_LOG("rtSelectChildFolderByID returned RTSW_FILE_NOT_FOUND.\n");
        return CVT_NOT_FOUND;
    }
    RUSK_LOG("rtSelectChildFolderByID failed: %s\n", error.text.c_str());
    return CVT_ERROR;
}

CvtStatus ReadIndex(const ReaderSession& session, IndexContents& contents) {
    contents = {};
    // contents is reset first. A failure partway through the walk leaves it holding the entries
    // read so far.
    if (const CvtStatus status = SelectFolder(session, kIndexFolder); status != CVT_OK) return status;
    const VendorApi& api = session.api();
    Fcp fcp(api);
    if (fcp.get() == nullptr) {
        RUSK_LOG("rtFCP_CreateFCP failed: %s\n", LastVendorError(api).text.c_str());
        return CVT_ERROR;
    }
    std::optional<uint16_t> previous;
    for (;;) {
        // The first call asks for the first child; each later call asks for the child after the
        // last identifier seen.
        const int mode = previous ? RT_SELECT_NEXT : RT_SELECT_FIRST;
        if (api.rtSelectChildFileObject(session.reader(), mode, previous.value_or(0), fcp.get()) == 0) {
            const VendorError error = LastVendorError(api);
            // Running out of children is the normal end of the walk.
            if (error.card == RTSW_FILE_NOT_FOUND) return CVT_OK;
            RUSK_LOG("rtSelectChildFileObject failed: %s\n", error.text.c_str());
            return CVT_ERROR;
        }
        int isFolder = 0;
        uint16_t id = 0;
        uint32_t length = 0;
        if (api.rtFCP_GetIsFolder(fcp.get(), &isFolder) == 0 || api.rtFCP_GetFileID(fcp.get(), &id) == 0 ||
            (isFolder == 0 && api.rtFCP_GetFileLength(fcp.get(), &length) == 0)) {
            RUSK_LOG("The file control parameters could not be read: %s\n", LastVendorError(api).text.c_str());
            return CVT_ERROR;
        }
        // Identifiers must rise. For example, after files 0001 and 0002, an answer of 0001 ends
        // the walk instead of repeating it.
        if (previous && id <= *previous) {
            RUSK_LOG("The walk came back to file %04X: ended\n", static_cast<unsigned>(id));
            return CVT_OK;
        }
        previous = id;
        // A subfolder is neither listed nor read. The walk steps back up so the next step still
        // runs in the index folder.
        if (isFolder != 0) {
            api.rtSelectUpperFolder(session.reader());
            continue;
        }
        // Every file's identifier is kept, record or not, so FreeIdentifier never returns one
        // already in use.
        contents.fileIds.push_back(id);
        CvtStatus status = CVT_OK;
        // ReadRecord returns none with status still CVT_OK for a file that is no record, and it is
        // skipped. A read failure sets status and ends the walk.
        if (auto record = ReadRecord(session, length, status)) {
            contents.records.push_back({id, std::move(*record)});
        } else if (status != CVT_OK) {
            return status;
        }
    }
}

std::vector<IndexEntry> RecordsNamed(const IndexContents& contents, const char* name) {
    std::vector<IndexEntry> named;
    for (const IndexEntry& entry : contents.records) {
        if (entry.record.name == name) named.push_back(entry);
    }
    return named;
}

std::optional<uint16_t> FreeIdentifier(const IndexContents& contents) {
    // A linear search from 0: with files 0000, 0001 and 0003 the answer is 0002. The 32-bit
    // counter lets the loop pass 0xFFFF without wrapping; nullopt comes only when all 65536
    // identifiers are taken.
    for (uint32_t id = 0; id <= 0xFFFF; ++id) {
        if (std::find(contents.fileIds.begin(), contents.fileIds.end(), id) == contents.fileIds.end()) {
            return static_cast<uint16_t>(id);
        }
    }
    return std::nullopt;
}

CvtStatus CreateFolders(const ReaderSession& session) {
    const VendorApi& api = session.api();
    if (api.rtSelectMF(session.reader()) == 0) {
        RUSK_LOG("rtSelectMF failed: %s\n", LastVendorError(api).text.c_str());
        return CVT_ERROR;
    }
    for (const uint16_t folder : {kIndexFolder, kDataFolder}) {
        // A folder that already exists counts as success, so this can run before every write.
        if (api.rtCreateFolder(session.reader(), folder, kPublicRules) != 0) continue;
        const VendorError error = LastVendorError(api);
        if (error.card != RTSW_FILE_EXISTS) return RefusalStatus("rtCreateFolder", error);
    }
    return CVT_OK;
}

CvtStatus CreateFile(const ReaderSession& session, uint16_t id, uint32_t size, bool isProtected) {
    const VendorApi& api = session.api();
    const RT_ACCESS_RULE* rules = isProtected ? kProtectedRules : kPublicRules;
    if (api.rtCreateFile(session.reader(), id, size, rules) != 0) return CVT_OK;
    const VendorError error = LastVendorError(api);
    if (error.card != RTSW_FILE_EXISTS) return RefusalStatus("rtCreateFile", error);
    // A leftover file under the identifier is deleted and created again with the new size and
    // rules.
    RUSK_LOG("File %04X already exists: replaced\n", static_cast<unsigned>(id));
    if (api.rtDeleteFileObjectInCurrentFolder(session.reader(), id) == 0) {
        return RefusalStatus("rtDeleteFileObjectInCurrentFolder", LastVendorError(api));
    }
    if (api.rtCreateFile(session.reader(), id, size, rules) != 0) return CVT_OK;
    return RefusalStatus("rtCreateFile", LastVendorError(api));
}

CvtStatus WriteFileData(const ReaderSession& session, uint16_t id, const void* data, uint32_t size) {
    const VendorApi& api = session.api();
    Fcp fcp(api);
    uint32_t written = 0;
    // The file is selected by identifier in the current folder; the FCP only receives its
    // parameters.
    if (fcp.get() == nullptr || api.rtSelectChildFileByID(session.reader(), id, fcp.get()) == 0 ||
        api.rtUpdateFile(session.reader(), 0, data, size, &written) == 0) {
        RUSK_LOG("The file could not be written: %s\n", LastVendorError(api).text.c_str());
        return CVT_ERROR;
    }
    // A short write is a failure even when the library reported success.
    if (written != size) {
        RUSK_LOG("Not all data was written!\n");
        return CVT_ERROR;
    }
    return CVT_OK;
}

CvtStatus ReadDataFile(const ReaderSession& session, uint16_t id, void* buffer, uint32_t size, uint32_t* length) {
    if (const CvtStatus status = SelectFolder(session, kDataFolder); status != CVT_OK) return status;
    const VendorApi& api = session.api();
    Fcp fcp(api);
    if (fcp.get() == nullptr) return RefusalStatus("rtFCP_CreateFCP", LastVendorError(api));
    if (api.rtSelectChildFileByID(session.reader(), id, fcp.get()) == 0) {
        const VendorError error = LastVendorError(api);
        RUSK_LOG("The data file %04X could not be selected: %s\n", static_cast<unsigned>(id), error.text.c_str());
        return error.card == RTSW_FILE_NOT_FOUND ? CVT_NOT_FOUND : CVT_ERROR;
    }
    // *length gets the whole file length, whatever the buffer size.
    if (api.rtFCP_GetFileLength(fcp.get(), length) == 0)
        return RefusalStatus("rtFCP_GetFileLength", LastVendorError(api));
    // Reads only what fits: a 100-byte file into a 40-byte buffer reads 40 bytes.
    const uint32_t wanted = std::min(*length, size);
    // An empty file or a zero-size buffer succeeds without a read call.
    if (wanted == 0) return CVT_OK;
    uint32_t done = 0;
    if (api.rtReadFile(session.reader(), 0, buffer, wanted, &done) == 0) {
        return RefusalStatus("rtReadFile", LastVendorError(api));
    }
    if (done != wanted) {
        RUSK_LOG("rtReadFile gave %u of %u bytes\n", done, wanted);
        return CVT_ERROR;
    }
    return CVT_OK;
}

CvtStatus DeleteFile(const ReaderSession& session, uint16_t folder, uint16_t id) {
    if (const CvtStatus status = SelectFolder(session, folder); status != CVT_OK) {
        // A missing folder means the file is already gone, so it counts as deleted.
        return status == CVT_NOT_FOUND ? CVT_OK : status;
    }
    if (session.api().rtDeleteFileObjectInCurrentFolder(session.reader(), id) != 0) return CVT_OK;
    const VendorError error = LastVendorError(session.api());
    // Both card codes mean the file is absent, so deleting it again is success.
    if (error.card == RTSW_DELETED_FILE_MISSING || error.card == RTSW_FILE_NOT_FOUND) {
        RUSK_LOG("The file doesn't exist. Return OK\n");
        return CVT_OK;
    }
    return RefusalStatus("rtDeleteFileObjectInCurrentFolder", error);
}

CvtStatus DeletePair(const ReaderSession& session, uint16_t id) {
    // Data goes before the index record. An interruption between the two leaves a record with no
    // data, which ReadObject passes over to the name's next record.
    if (const CvtStatus status = DeleteFile(session, kDataFolder, id); status != CVT_OK) return status;
    return DeleteFile(session, kIndexFolder, id);
}

}  // namespace cvt::rusk
