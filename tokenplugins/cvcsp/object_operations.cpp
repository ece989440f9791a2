#include "tokenplugins/cvcsp/object_operations.h"

#include <algorithm>
#include <cstring>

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

struct Lookup {
    CvtStatus status = CVT_OK;
    uint16_t id = 0;
    uint32_t flags = 0;
    bool needsPin = false;  // the object is protected and no PIN came
};

// With a PIN, VERIFY comes first (a wrong one: 10, and nothing is done);
// then the object is sought.
Lookup Seek(CardStore& store, const char* object, const char* pin, int usePin) {
    Lookup found;
    if (usePin != 0 && (found.status = VerifyAndReturn(store, pin)) != CVT_OK) return found;
    found.status = store.Find(object, found.id, found.flags);
    found.needsPin = usePin == 0 && found.status == CVT_OK && (found.flags & CVT_OBJ_PIN_REQUIRED) != 0;
    return found;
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
        uint16_t id = 0;
        return store.Find(object, id, *flags);
    });
}

CvtStatus GetObjects(const char* token, void* buffer, int size, int* count, int* total) {
    *count = 0;
    *total = 0;
    return InSession(token, [&](CardStore& store) {
        if (size > 0) std::memset(buffer, 0, static_cast<size_t>(size));
        NameSlots slots(buffer, size);
        return store.Walk([&](uint16_t, const ObjectHeader& header) {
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
        if (const CvtStatus status = store.ReadObjectFile(found.id, file); status != CVT_OK) return status;
        const size_t copied = std::min(file.size, static_cast<size_t>(std::max(bufferSize, 0)));
        if (copied > 0) std::memcpy(buffer, file.data, copied);
        *size = static_cast<int>(copied);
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
        CSP_LOG(found.status == CVT_OK ? "The object already exists.\n" : "The object does not exist\n");
        if (found.needsPin) return CVT_PIN_REQUIRED;
        // The new file first, under a free identifier; the old one goes only
        // once the new one is whole, so a failure leaves the old object as it was.
        uint16_t newId = 0;
        CvtStatus status = store.SelectObjectFolder();
        if (status == CVT_OK) status = store.CreateObjectFile(kObjectHeaderSize + size, protectedObject, newId);
        if (status != CVT_OK) return status;
        status = store.WriteObjectFile(newId, ObjectHeader{flags, object}, usePin != 0, data, size);
        if (status == CVT_OK && found.status == CVT_OK) status = store.DeleteObjectFile(found.id);
        if (status != CVT_OK) {
            CSP_LOG("Writing the object failed (%d); its new file is removed\n", status);
            store.DeleteObjectFile(newId);
        }
        return status;
    });
}

CvtStatus DeleteObject(const char* token, const char* object, const char* pin, int usePin) {
    return InSession(token, [&](CardStore& store) {
        const Lookup found = Seek(store, object, pin, usePin);
        if (found.needsPin) return CVT_PIN_REQUIRED;
        if (found.status == CVT_NOT_FOUND) return CVT_OK;
        if (found.status != CVT_OK) return found.status;
        return store.DeleteObjectFile(found.id);
    });
}

}  // namespace cvt::cvcsp
