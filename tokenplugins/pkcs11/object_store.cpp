/*
 * Handles the module's object calls for the stored format within one open session. StoredTemplate
 * builds the attributes that pick one part's objects. FindStored searches with those attributes in
 * batches, and CreateStored adds privacy and value to them. Reads ask AttributeLength first, so
 * bytes are copied only into a buffer known to hold them. DestroyStored overwrites each value
 * before destroying the object.
 */
#include "tokenplugins/pkcs11/object_store.h"

#include <algorithm>
#include <array>

#include "tokenplugins/pkcs11/plugin_logger.h"

namespace cvt::pkcs11 {

namespace {

constexpr CK_ULONG kFindBatch = 32;

// CK_ATTRIBUTE's pValue is not const, so the cast lets read-only values go into templates that the
// module only reads.
CK_ATTRIBUTE Attribute(CK_ATTRIBUTE_TYPE type, const void* value, size_t length) {
    return {type, const_cast<void*>(value), length};
}

// The attributes that pick the objects of one part: token data objects of
// that application, with that label when one is given, and any more the
// caller appends (at creation: privacy and value).
class StoredTemplate {
public:
    // At most six attributes in all: up to four here, and the caller may Add two more.
    StoredTemplate(StoredPart part, const std::string* label) {
        const std::span<const uint8_t> application = ApplicationOf(part);
        // These point at the members class_ and true_, which is why copying is deleted: a copy
        // would still point into the original.
        Add(CKA_CLASS, &class_, sizeof class_);
        Add(CKA_TOKEN, &true_, sizeof true_);
        Add(CKA_APPLICATION, application.data(), application.size());
        // The label's bytes are pointed to, not copied, so the string must outlive the template.
        if (label != nullptr) Add(CKA_LABEL, label->data(), label->size());
    }
    StoredTemplate(const StoredTemplate&) = delete;
    StoredTemplate& operator=(const StoredTemplate&) = delete;

    void Add(CK_ATTRIBUTE_TYPE type, const void* value, size_t length) {
        attributes_[count_++] = Attribute(type, value, length);
    }
    CK_ATTRIBUTE* data() { return attributes_.data(); }
    CK_ULONG size() const { return count_; }

private:
    CK_OBJECT_CLASS class_ = CKO_DATA;
    CK_BBOOL true_ = CK_TRUE;
    std::array<CK_ATTRIBUTE, 6> attributes_{};
    CK_ULONG count_ = 0;
};

// Only CKR_DEVICE_MEMORY is told apart, as CVT_NO_SPACE; every other refusal is CVT_WRITE_ERROR.
CvtStatus CreateStatus(CK_RV result) {
    if (result == CKR_DEVICE_MEMORY) {
        PKCS_LOG("No free space on token!\n");
        return CVT_NO_SPACE;
    }
    PKCS_LOG("Failed to create object with PKCS status %#08X\n", static_cast<unsigned>(result));
    return CVT_WRITE_ERROR;
}

}  // namespace

CvtStatus FindStored(const Session& session, StoredPart part, const std::string* name, Handles& found) {
    found.clear();
    // The label is kept in a local, so the template's pointer stays valid for the whole search.
    const std::string label = name != nullptr ? LabelOf(*name) : std::string();
    StoredTemplate search(part, name != nullptr ? &label : nullptr);
    CK_FUNCTION_LIST& p11 = session.p11();
    if (p11.C_FindObjectsInit(session.handle(), search.data(), search.size()) != CKR_OK) {
        PKCS_LOG("Failed to start an object search\n");
        return CVT_ERROR;
    }
    CvtStatus status = CVT_OK;
    for (;;) {
        std::array<CK_OBJECT_HANDLE, kFindBatch> batch{};
        CK_ULONG count = 0;
        if (p11.C_FindObjects(session.handle(), batch.data(), batch.size(), &count) != CKR_OK) {
            PKCS_LOG("Object search failed\n");
            status = CVT_ERROR;
            break;
        }
        // Clamped so a count above the batch size can never copy past the array.
        count = std::min<CK_ULONG>(count, batch.size());
        found.insert(found.end(), batch.begin(), batch.begin() + count);
        // Stops when a call returns nothing or the cap is reached.
        if (count == 0 || found.size() >= kMaxFoundObjects) break;
    }
    // Always called, even after a failed step, so the session can start another search.
    p11.C_FindObjectsFinal(session.handle());
    if (found.size() > kMaxFoundObjects) found.resize(kMaxFoundObjects);
    return status;
}

// A null value pointer asks the module for the length only.
CvtStatus AttributeLength(const Session& session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, CK_ULONG& length) {
    CK_ATTRIBUTE query = Attribute(type, nullptr, 0);
    const CK_RV result = session.p11().C_GetAttributeValue(session.handle(), object, &query, 1);
    // CK_UNAVAILABLE_INFORMATION, e.g. for a sensitive attribute, is treated as a failure.
    if (result != CKR_OK || query.ulValueLen == CK_UNAVAILABLE_INFORMATION) {
        PKCS_LOG("Failed to get attribute size with PKCS status %#08X\n", static_cast<unsigned>(result));
        return CVT_READ_ERROR;
    }
    length = query.ulValueLen;
    return CVT_OK;
}

CvtStatus ReadAttribute(const Session& session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, void* buffer,
                        size_t capacity, size_t& length) {
    CK_ULONG size = 0;
    if (const CvtStatus status = AttributeLength(session, object, type, size); status != CVT_OK) return status;
    // Set before the size check, so a caller whose buffer is too small still learns the full size.
    length = size;
    if (size > capacity) {
        PKCS_LOG("The value of %lu bytes is larger than the buffer of %zu\n", static_cast<unsigned long>(size),
                 capacity);
        return CVT_READ_ERROR;
    }
    CK_ATTRIBUTE read = Attribute(type, buffer, capacity);
    const CK_RV result = session.p11().C_GetAttributeValue(session.handle(), object, &read, 1);
    // The length is checked again after the read, in case the module reports more than the buffer
    // holds.
    if (result != CKR_OK || read.ulValueLen > capacity) {
        PKCS_LOG("Failed to read attribute with PKCS status %#08X\n", static_cast<unsigned>(result));
        return CVT_READ_ERROR;
    }
    length = read.ulValueLen;
    return CVT_OK;
}

CvtStatus ReadSmallAttribute(const Session& session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, size_t maxLength,
                             std::optional<std::vector<uint8_t>>& value) {
    value.reset();
    CK_ULONG length = 0;
    if (const CvtStatus status = AttributeLength(session, object, type, length); status != CVT_OK) return status;
    // A value that is too long returns CVT_OK with value empty, which callers tell apart from a
    // read failure.
    if (length > maxLength) return CVT_OK;
    std::vector<uint8_t> bytes(length);
    size_t read = 0;
    if (const CvtStatus status = ReadAttribute(session, object, type, bytes.data(), bytes.size(), read);
        status != CVT_OK) {
        return status;
    }
    // Trimmed to what the second read actually returned.
    bytes.resize(read);
    value = std::move(bytes);
    return CVT_OK;
}

CvtStatus CreateStored(const Session& session, StoredPart part, const std::string& name, bool isPrivate,
                       const void* value, size_t length, CK_OBJECT_HANDLE& created) {
    // The label lives until C_CreateObject has taken the template.
    const std::string label = LabelOf(name);
    StoredTemplate object(part, &label);
    const CK_BBOOL privacy = isPrivate ? CK_TRUE : CK_FALSE;
    object.Add(CKA_PRIVATE, &privacy, sizeof privacy);
    object.Add(CKA_VALUE, value, length);
    const CK_RV result = session.p11().C_CreateObject(session.handle(), object.data(), object.size(), &created);
    return result == CKR_OK ? CVT_OK : CreateStatus(result);
}

CvtStatus DestroyStored(const Session& session, const Handles& objects) {
    // Static, so the pointer stays valid; only the one byte "0" is written, not the terminator.
    static const char kWipe[] = "0";
    for (const CK_OBJECT_HANDLE object : objects) {
        CK_ATTRIBUTE wipe = Attribute(CKA_VALUE, kWipe, 1);
        // The result is ignored: a module that refuses to change values still gets its objects
        // destroyed.
        session.p11().C_SetAttributeValue(session.handle(), object, &wipe, 1);
        const CK_RV result = session.p11().C_DestroyObject(session.handle(), object);
        // Stops at the first failure; objects destroyed before it stay destroyed.
        if (result != CKR_OK) {
            PKCS_LOG("Failed to destroy object with PKCS status %#08X\n", static_cast<unsigned>(result));
            return CVT_ERROR;
        }
    }
    return CVT_OK;
}

}  // namespace cvt::pkcs11
