#pragma once
// The PKCS #11 objects behind token objects (see stored_format.h), reached
// through one open session: searching, reading values, creating and
// destroying. Values go in only at creation: modules may refuse to change a
// value, and a changed value cannot be taken back when a later step fails.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "cvfob/cvt_types.h"
#include "tokenplugins/pkcs11/session.h"
#include "tokenplugins/pkcs11/stored_format.h"

namespace cvt::pkcs11 {

using Handles = std::vector<CK_OBJECT_HANDLE>;

// Far more objects than a token holds; a search that finds more is cut there.
inline constexpr size_t kMaxFoundObjects = 65536;

// Every object of the part with that name (all objects of the part for a
// null name); 2 when the search fails.
CvtStatus FindStored(const Session& session, StoredPart part, const std::string* name, Handles& found);

// The length of an attribute's value; 12 when it cannot be read.
CvtStatus AttributeLength(const Session& session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, CK_ULONG& length);
// Reads an attribute's value into the buffer; its length in `length`. 12 when
// it cannot be read or is larger than the buffer (nothing beyond the buffer
// is written; `length` then still tells the value's size when known).
CvtStatus ReadAttribute(const Session& session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, void* buffer,
                        size_t capacity, size_t& length);

// Reads a whole value of at most maxLength bytes: 12 when it cannot be read;
// `value` stays empty when the value is longer.
CvtStatus ReadSmallAttribute(const Session& session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, size_t maxLength,
                             std::optional<std::vector<uint8_t>>& value);

// Creates the part of an object with its value: 13 when the token is full
// (CKR_DEVICE_MEMORY), 14 for any other refusal.
CvtStatus CreateStored(const Session& session, StoredPart part, const std::string& name, bool isPrivate,
                       const void* value, size_t length, CK_OBJECT_HANDLE& created);

// Destroys objects; before each, its value is overwritten with "0" where the
// module allows it, so that the old bytes do not linger on the token. 2 when
// one cannot be destroyed (the objects after it are left).
CvtStatus DestroyStored(const Session& session, const Handles& objects);

}  // namespace cvt::pkcs11
