/*
 * Runs each plug-in call as one short session: Call binds the vendor library and opens and locks
 * the named token's reader, the work goes through the token_files steps, and Call's destructor
 * closes the session. An object is a pair of files sharing one identifier: a 40-byte record in the
 * index folder naming it, and a file in the data folder holding its bytes. Every object call reads
 * the whole index first. Writes build the new pair before deleting the old one, and lookups
 * tolerate the duplicate or dataless records that an interrupted write or delete leaves.
 */
#include "tokenplugins/cvrusk/token_calls.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string>

#include "tokenplugins/cvrusk/reader_session.h"
#include "tokenplugins/cvrusk/rusk_logger.h"
#include "tokenplugins/cvrusk/token_files.h"
#include "tokenplugins/support/name_slots.h"

namespace cvt::rusk {

namespace {

// A session of the call, once the library is bound and the reader open.
class Call {
public:
    // session_ stays empty only when binding fails. Callers use session() only after Open returned
    // CVT_OK, since it dereferences the optional.
    CvtStatus Open(const char* token, Login login, const char* pin) {
        const VendorApi* api = nullptr;
        if (const CvtStatus status = BindVendorLibrary(api); status != CVT_OK) return status;
        // Built in place because ReaderSession cannot be copied and keeps a reference to the
        // library's function table.
        session_.emplace(*api);
        return session_->Open(token, login, pin);
    }
    const ReaderSession& session() const { return *session_; }

private:
    std::optional<ReaderSession> session_;
};

// Only usePin 1 logs in as user. Every other value opens the reader without a login.
Login LoginFor(int usePin) { return usePin == 1 ? Login::kUser : Login::kNone; }

// Stores the new pair under a free identifier, data file first, so that the
// index never names data that is not all there. On failure whatever of the
// new pair was made is deleted again.
CvtStatus StoreNewPair(const ReaderSession& session, uint16_t id, const IndexRecord& record, const void* data,
                       uint32_t size, bool isProtected) {
    // Each step runs only while all earlier ones succeeded. The first failing status is returned,
    // and the cleanup below runs whichever step failed.
    CvtStatus status = SelectFolder(session, kDataFolder);
    if (status == CVT_OK) status = CreateFile(session, id, size, isProtected);
    if (status == CVT_OK) status = WriteFileData(session, id, data, size);
    if (status == CVT_OK) status = SelectFolder(session, kIndexFolder);
    // The index file is always 40 bytes and public, so listing and flag lookups work without a
    // login.
    if (status == CVT_OK) status = CreateFile(session, id, kIndexRecordSize, false);
    if (status == CVT_OK) {
        const auto bytes = EncodeIndexRecord(record);
        status = WriteFileData(session, id, bytes.data(), kIndexRecordSize);
    }
    if (status != CVT_OK) {
        RUSK_LOG("The object could not be stored (%d): its new files are removed\n", status);
        // DeleteFile treats missing files as deleted, so this removes whatever part of the pair
        // was made. Its own result is ignored so the original failure is what the caller sees.
        DeletePair(session, id);
    }
    return status;
}

}  // namespace

// Lists tokens rather than objects and opens no session. Every reader whose token identifier can
// be read adds to *total; *count grows only for names slots.Put accepted.
CvtStatus GetTokens(void* buffer, int size, int* count, int* total) {
    *count = *total = 0;
    const VendorApi* api = nullptr;
    if (const CvtStatus status = BindVendorLibrary(api); status != CVT_OK) return status;
    ReaderList readers(*api);
    if (const CvtStatus status = readers.Enumerate(EnumerationUse::kListing); status != CVT_OK) return status;
    const int readerCount = readers.Count();
    if (readerCount < 0) {
        RUSK_LOG("rtGetReadersCount failed: %s\n", LastVendorError(*api).text.c_str());
        return CVT_ERROR;
    }
    NameSlots slots(buffer, size);
    for (int index = 0; index < readerCount; ++index) {
        const std::string name = readers.Name(index);
        RT_HANDLE reader = nullptr;
        // Readers that cannot be named or opened are skipped and not counted in *total.
        if (name.empty() || api->rtOpenReaderA(name.c_str(), &reader) == 0) continue;
        uint32_t id = 0;
        if (api->rtGetTokenID(reader, &id) != 0) {
            ++*total;
            if (slots.Put(TokenNameOf(id))) ++*count;
        }
        api->rtCloseReader(reader);
    }
    return CVT_OK;
}

CvtStatus GetObjects(const char* token, void* buffer, int size, int* count, int* total) {
    *count = *total = 0;
    Call call;
    if (const CvtStatus status = call.Open(token, Login::kNone, nullptr); status != CVT_OK) return status;
    IndexContents contents;
    const CvtStatus status = ReadIndex(call.session(), contents);
    // A token without an index folder holds no objects, so this is success with both counts at
    // zero.
    if (status == CVT_NOT_FOUND) return CVT_OK;
    if (status != CVT_OK) return status;
    // A rewrite cut short may leave two records of a name: listed once.
    std::set<std::string> listed;
    NameSlots slots(buffer, size);
    for (const IndexEntry& entry : contents.records) {
        if (!listed.insert(entry.record.name).second) continue;
        ++*total;
        if (slots.Put(entry.record.name)) ++*count;
    }
    return CVT_OK;
}

CvtStatus GetObjectFlags(const char* token, const char* object, uint32_t* flags) {
    Call call;
    if (const CvtStatus status = call.Open(token, Login::kNone, nullptr); status != CVT_OK) return status;
    IndexContents contents;
    if (const CvtStatus status = ReadIndex(call.session(), contents); status != CVT_OK) return status;
    // Flags come from the first record of the name in index walk order, read without any login.
    const std::vector<IndexEntry> named = RecordsNamed(contents, object);
    if (named.empty()) return CVT_NOT_FOUND;
    RUSK_LOG("The file is found\n");
    *flags = named.front().record.flags;
    return CVT_OK;
}

CvtStatus ReadObject(const char* token, const char* object, const char* pin, int usePin, void* buffer, int bufferSize,
                     int* size) {
    Call call;
    if (const CvtStatus status = call.Open(token, LoginFor(usePin), pin); status != CVT_OK) return status;
    IndexContents contents;
    if (const CvtStatus status = ReadIndex(call.session(), contents); status != CVT_OK) return status;
    // A deletion cut short may have left a record whose data is gone: the
    // next record of the name, if any, is the object.
    CvtStatus status = CVT_NOT_FOUND;
    for (const IndexEntry& entry : RecordsNamed(contents, object)) {
        // The PIN check runs per record, before that record's data is read, so a protected record
        // refuses a call without a PIN.
        if ((entry.record.flags & CVT_OBJ_PIN_REQUIRED) != 0 && usePin == 0) {
            RUSK_LOG("The object uses pin but pin is not specified\n");
            return CVT_PIN_REQUIRED;
        }
        uint32_t length = 0;
        status = ReadDataFile(call.session(), entry.id, buffer, static_cast<uint32_t>(bufferSize), &length);
        // *size is the file's full length, capped at INT_MAX, not the bytes copied. For example, a
        // 100-byte object read into a 40-byte buffer returns CVT_OK with 40 bytes copied and *size
        // 100.
        if (status == CVT_OK) *size = static_cast<int>(std::min<uint32_t>(length, 0x7FFFFFFF));
        // Only CVT_NOT_FOUND, meaning the data file is gone, moves on to the next record of the
        // name. Success and every other failure end the call.
        if (status != CVT_NOT_FOUND) return status;
    }
    // Stays CVT_NOT_FOUND when the name has no record or none of its records still has data.
    return status;
}

CvtStatus WriteObject(const char* token, const char* object, const char* pin, int usePin, uint32_t flags,
                      const void* data, int size) {
    Call call;
    if (const CvtStatus status = call.Open(token, LoginFor(usePin), pin); status != CVT_OK) return status;
    const ReaderSession& session = call.session();
    IndexContents contents;
    const CvtStatus read = ReadIndex(session, contents);
    // A missing index folder is no error here: contents stays empty and CreateFolders makes the
    // folder below.
    if (read != CVT_OK && read != CVT_NOT_FOUND) return read;
    const std::vector<IndexEntry> old = RecordsNamed(contents, object);
    if (old.empty()) {
        RUSK_LOG("The object does not exist\n");
    } else {
        RUSK_LOG("The object already exists.\n");
        // Only the first old record's flags decide whether replacing the object needs a PIN.
        if ((old.front().record.flags & CVT_OBJ_PIN_REQUIRED) != 0 && usePin == 0) return CVT_PIN_REQUIRED;
    }
    if (const CvtStatus status = CreateFolders(session); status != CVT_OK) return status;
    // Chosen against every file in the index folder, valid record or not. A leftover data file
    // under the same identifier is replaced by CreateFile.
    const std::optional<uint16_t> id = FreeIdentifier(contents);
    if (!id) {
        RUSK_LOG("The index folder has no free identifier\n");
        return CVT_NO_SPACE;
    }
    // The old pair goes only once the new one is whole: a write cut at any
    // step leaves the old object or the new one.
    const CvtStatus stored =
        StoreNewPair(session, *id, {flags, object}, data, static_cast<uint32_t>(size), usePin == 1);
    // On failure StoreNewPair has already removed its partial files, so the old pairs are still in
    // place.
    if (stored != CVT_OK) return stored;
    // Every old record of the name is removed, which also clears duplicates left by earlier
    // interrupted writes.
    for (const IndexEntry& entry : old) {
        if (const CvtStatus status = DeletePair(session, entry.id); status != CVT_OK) {
            RUSK_LOG("The old object could not be removed: the new one is taken back\n");
            // The new pair is deleted too, so the call adds no record when it fails. Its own
            // result is not checked.
            DeletePair(session, *id);
            return status;
        }
    }
    return CVT_OK;
}

CvtStatus DeleteObject(const char* token, const char* object, const char* pin, int usePin) {
    Call call;
    if (const CvtStatus status = call.Open(token, LoginFor(usePin), pin); status != CVT_OK) return status;
    IndexContents contents;
    const CvtStatus read = ReadIndex(call.session(), contents);
    // Deleting from a token without an index folder, or deleting a name with no records, counts as
    // success.
    if (read == CVT_NOT_FOUND) return CVT_OK;
    if (read != CVT_OK) return read;
    for (const IndexEntry& entry : RecordsNamed(contents, object)) {
        if (const CvtStatus status = DeletePair(call.session(), entry.id); status != CVT_OK) return status;
    }
    return CVT_OK;
}

CvtStatus InitToken(const char* token, const char* userPin, const char* soPin, int setUserPin, int soPinGiven) {
    // Both PINs and both flags are checked before the library is bound or any reader opened.
    if (setUserPin == 0 || soPinGiven == 0 || userPin == nullptr || soPin == nullptr) {
        RUSK_LOG("One of pins is not specified\n");
        return CVT_PIN_REQUIRED;
    }
    Call call;
    if (const CvtStatus status = call.Open(token, Login::kAdministrator, soPin); status != CVT_OK) return status;
    const VendorApi& api = call.session().api();
    RT_HANDLE reader = call.session().reader();
    if (api.rtInitializeToken(reader, 2, 15, 15) == 0) {
        RUSK_LOG("rtInitializeToken failed: %s\n", LastVendorError(api).text.c_str());
        return CVT_ERROR;
    }
    // The administrator PIN is changed first, and || stops at the first refusal, so a failed
    // administrator change leaves the user PIN untouched.
    if (api.rtChangePINA(reader, RT_RULE_ADMIN, soPin) == 0 || api.rtChangePINA(reader, RT_RULE_USER, userPin) == 0) {
        RUSK_LOG("rtChangePIN failed: %s\n", LastVendorError(api).text.c_str());
        return CVT_ERROR;
    }
    // Ends by making the index and data folders, and their status is the call's status.
    return CreateFolders(call.session());
}

CvtStatus ChangePin(const char* token, const char* oldPin, const char* newPin) {
    if (oldPin == nullptr || newPin == nullptr) {
        RUSK_LOG("pin is not specified\n");
        return CVT_PIN_REQUIRED;
    }
    Call call;
    // The old PIN must log in as user; a refusal comes back from Open as CVT_WRONG_PIN.
    if (const CvtStatus status = call.Open(token, Login::kUser, oldPin); status != CVT_OK) return status;
    const VendorApi& api = call.session().api();
    if (api.rtChangePINA(call.session().reader(), RT_RULE_USER, newPin) == 0) {
        RUSK_LOG("rtChangePIN failed: %s\n", LastVendorError(api).text.c_str());
        return CVT_ERROR;
    }
    return CVT_OK;
}

}  // namespace cvt::rusk
