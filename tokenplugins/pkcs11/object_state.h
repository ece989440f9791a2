#pragma once
// What a session sees of one token object, and the flag word it reports.
// The data object decides whether the object needs the PIN: its privacy is
// what the module enforces, while the public flags object can be changed by
// anyone. Bit 0 of the reported word is therefore the data's privacy (a
// data object that a session without log-in cannot see counts as private),
// the other bits come from the flags object.
#include <cstdint>
#include <optional>
#include <string>

#include "cvfob/cvt_types.h"
#include "tokenplugins/pkcs11/object_store.h"

namespace cvt::pkcs11 {

struct ObjectState {
    Handles flagsObjects;                 // as the session sees them (more than one
    Handles dataObjects;                  // only after an interrupted write)
    std::optional<uint32_t> storedFlags;  // the first flags object's word, when it has 4 bytes
    bool dataPrivate = true;              // the first data object is private, or none shows
};

// 2 when a search fails, 12 when the flags object's value cannot be read.
CvtStatus InspectObject(const Session& session, const std::string& name, ObjectState& state);

// The reported flag word (bit 0 also set by "RequirePIN"); none when the
// session sees neither object. A flags object of another length than 4
// bytes counts as one without other bits.
std::optional<uint32_t> ReportedFlags(const ObjectState& state, bool requirePin);

}  // namespace cvt::pkcs11
