#include "tokenplugins/cvcsp/object_operations.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>
#include <string>

#include "tokenplugins/cvcsp/card_mutex.h"
#include "tokenplugins/cvcsp/card_store.h"
#include "tokenplugins/cvcsp/plugin_logger.h"
#include "tokenplugins/support/name_slots.h"

namespace cvt::cvcsp {

namespace {

bool Given(const char* pin) { return pin != nullptr && pin[0] != '\0'; }

// Runs work(store) in a card session on the token, under the card mutex.
template <typename Work>
CvtStatus InSession(const char* token, Work work) {
    const CardMutexScope lock;
    if (lock.status() != CVT_OK) return lock.status();
    CardConnection connection;
    CardStore store(connection);
    if (const CvtStatus status = store.Open(token); status != CVT_OK) {
        CSP_LOG("OpenAndLogin returns %d\n", status);
        return status;
    }
    return work(store);
}

// VERIFY of the user PIN, then the object folder selected again.
CvtStatus VerifyAndReturn(CardStore& store, const char* pin) {
    if (const CvtStatus status = store.VerifyPin(pin); status != CVT_OK) return status;
    return store.SelectObjectFolder();
}

bool Protected(uint32_t flags) { return (flags & CVT_OBJ_PIN_REQUIRED) != 0; }

struct Lookup {
    CvtStatus status = CVT_OK;
    ObjectFiles files;
    bool pinVerified = false;
    bool needsPin = false;      // the newest file is protected and no PIN came
    bool olderNeedPin = false;  // so is an older file, which only the PIN lets us delete
};

// With a PIN, VERIFY comes first (a wrong one: 10, and nothing is done);
// then the object is sought.
Lookup Seek(CardStore& store, const char* object, const char* pin, int usePin) {
    Lookup found;
    if (usePin != 0 && (found.status = VerifyAndReturn(store, pin)) != CVT_OK) return found;
    found.pinVerified = usePin != 0;
    found.status = store.Find(object, found.files);
    if (found.status != CVT_OK || found.pinVerified) return found;
    found.needsPin = Protected(found.files.newest.flags);
    for (const FileOfObject& file : found.files.older) found.olderNeedPin = found.olderNeedPin || Protected(file.flags);
    return found;
}

// Deletes the object's older files, those the session may delete; the newest
// stays, so a cut on the way leaves the object as it was.
CvtStatus Settle(CardStore& store, const Lookup& found) {
    for (const FileOfObject& file : found.files.older) {
        if (Protected(file.flags) && !found.pinVerified) continue;
        CSP_LOG("The object has an older file '%x'; it is removed\n", file.id);
        if (const CvtStatus status = store.DeleteObjectFile(file.id); status != CVT_OK) return status;
    }
    return CVT_OK;
}

}  // namespace

CvtStatus InitToken(const char* token, const char* userPin, const char* soPin, int setUserPin, int soPinGiven) {
    if (setUserPin == 0 || soPinGiven == 0 || !Given(userPin) || !Given(soPin)) {
        CSP_LOG("One of pins is not specified\n");
        return CVT_PIN_REQUIRED;
    }
    return InSession(token, [&](CardStore& store) {
        // Only the holder of the administrator PIN initialises the card and sets its user PIN.
        if (const CvtStatus status = store.VerifyPin(soPin); status != CVT_OK) return status;
        if (const CvtStatus status = store.CreateOutputFolders(); status != CVT_OK) return status;
        if (store.ChangePin(userPin) != CVT_OK) {
            CSP_LOG("The card refused the new user PIN\n");
            return CVT_WRONG_PIN;
        }
        return CVT_OK;
    });
}

CvtStatus ChangePin(const char* token, const char* oldPin, const char* newPin) {
    if (!Given(oldPin) || !Given(newPin)) {
        CSP_LOG("pin is not specified\n");
        return CVT_PIN_REQUIRED;
    }
    return InSession(token, [&](CardStore& store) {
        if (const CvtStatus status = store.VerifyPin(oldPin); status != CVT_OK) {
            CSP_LOG("changePin::verifyPin failed, protocol=%x\n", status);
            return status;
        }
        const CvtStatus status = store.ChangePin(newPin);
        if (status == CVT_OK) {
            CSP_LOG("ChangePIN succeeded\n");
        } else {
            CSP_LOG("Pin change failed, error=%d\n", status);
        }
        return status;
    });
}

CvtStatus GetObjectFlags(const char* token, const char* object, uint32_t* flags) {
    return InSession(token, [&](CardStore& store) {
        ObjectFiles files;
        const CvtStatus status = store.Find(object, files);
        if (status == CVT_OK) *flags = files.newest.flags;
        return status;
    });
}

CvtStatus GetObjects(const char* token, void* buffer, int size, int* count, int* total) {
    *count = 0;
    *total = 0;
    return InSession(token, [&](CardStore& store) {
        if (size > 0) std::memset(buffer, 0, static_cast<size_t>(size));
        NameSlots slots(buffer, size);
        std::set<std::string> listed;
        return store.Walk([&](uint16_t, const ObjectHeader& header) {
            // Files of one name (a cut rewrite leaves two) hold one object.
            if (!listed.insert(header.name).second) return true;
            if (slots.Put(header.name)) ++*count;
            ++*total;
            return true;
        });
    });
}

CvtStatus ReadObject(const char* token, const char* object, const char* pin, int usePin, void* buffer, int bufferSize,
                     int* size) {
    *size = 0;
    return InSession(token, [&](CardStore& store) {
        const Lookup found = Seek(store, object, pin, usePin);
        if (found.needsPin) {
            CSP_LOG("The object uses pin but pin is not specified\n");
            return CVT_PIN_REQUIRED;
        }
        if (found.status != CVT_OK) return found.status;
        ObjectFile file;
        if (const CvtStatus status = store.ReadObjectFile(found.files.newest.id, file); status != CVT_OK) return status;
        const size_t copied = std::min(file.size, static_cast<size_t>(std::max(bufferSize, 0)));
        if (copied > 0) std::memcpy(buffer, file.data, copied);
        *size = static_cast<int>(copied);
        // The newest file was read whole: the older ones may go. The read
        // stands whatever becomes of them.
        if (const CvtStatus status = Settle(store, found); status != CVT_OK) {
            CSP_LOG("Removing the object's older files failed (%d)\n", status);
        }
        return CVT_OK;
    });
}

CvtStatus WriteObject(const char* token, const char* object, const char* pin, int usePin, uint32_t flags,
                      const void* data, int size) {
    if (static_cast<size_t>(size) + kObjectHeaderSize > kMaxObjectFileSize) {
        CSP_LOG("The object of %d bytes does not fit a card file\n", size);
        return CVT_NO_MEMORY;
    }
    const bool protectedObject = (flags & CVT_OBJ_PIN_REQUIRED) != 0;
    if (protectedObject && usePin == 0) {
        CSP_LOG("The object uses pin but pin is not specified\n");
        return CVT_PIN_REQUIRED;
    }
    return InSession(token, [&](CardStore& store) {
        const Lookup found = Seek(store, object, pin, usePin);
        if (found.status != CVT_OK && found.status != CVT_NOT_FOUND) return found.status;
        const bool exists = found.status == CVT_OK;
        CSP_LOG(exists ? "The object already exists.\n" : "The object does not exist\n");
        if (found.needsPin || found.olderNeedPin) return CVT_PIN_REQUIRED;
        // Older files a cut left go first, so that the object has one file
        // when the new one comes.
        if (exists) {
            if (const CvtStatus status = Settle(store, found); status != CVT_OK) return status;
        }
        // The new file first, after the object's file (see card_store.h); the
        // old one goes only once the new one is whole, so a failure before
        // leaves the old object as it was.
        uint16_t newId = 0;
        CvtStatus status = store.SelectObjectFolder();
        if (status == CVT_OK) {
            status =
                store.CreateObjectFile(kObjectHeaderSize + size, protectedObject,
                                       exists ? std::optional<uint16_t>(found.files.newest.id) : std::nullopt, newId);
        }
        if (status != CVT_OK) return status;
        status = store.WriteObjectFile(newId, ObjectHeader{flags, object}, usePin != 0, data, size);
        if (status != CVT_OK) {
            CSP_LOG("Writing the object failed (%d); its new file is removed\n", status);
            store.DeleteObjectFile(newId);
            return status;
        }
        // The new file is whole and, lying after the old one, holds the object
        // from now on. Deleting it again because the old one stays could take
        // the only copy (a DELETE the card did whose answer was lost): an old
        // file left here goes with the object's next operation.
        if (exists) {
            if (const CvtStatus deleted = store.DeleteObjectFile(found.files.newest.id); deleted != CVT_OK) {
                CSP_LOG("The object's old file '%x' stays (%d) until its next operation\n", found.files.newest.id,
                        deleted);
            }
        }
        return CVT_OK;
    });
}

CvtStatus DeleteObject(const char* token, const char* object, const char* pin, int usePin) {
    return InSession(token, [&](CardStore& store) {
        const Lookup found = Seek(store, object, pin, usePin);
        if (found.needsPin || found.olderNeedPin) return CVT_PIN_REQUIRED;
        if (found.status == CVT_NOT_FOUND) return CVT_OK;
        if (found.status != CVT_OK) return found.status;
        // The older files first: a cut on the way leaves the newest, never an older one.
        if (const CvtStatus status = Settle(store, found); status != CVT_OK) return status;
        return store.DeleteObjectFile(found.files.newest.id);
    });
}

}  // namespace cvt::cvcsp
