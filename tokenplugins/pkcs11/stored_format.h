#pragma once
// How a token object is kept on a PKCS #11 token: two CKO_DATA token
// objects labelled with the object's name and a NUL. The data object
// (application "CVObjects" and its NUL, 10 bytes) holds the data and is
// private when the object needs the PIN; the flags object (application
// "CVFlags" and its NUL, 8 bytes) is public and holds the flag word as 4
// bytes, little-endian. Searches use the same lengths.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cvfob/cvt_types.h"

namespace cvt::pkcs11 {

enum class StoredPart { kData, kFlags };

// The application value of a part, its NUL included.
std::span<const uint8_t> ApplicationOf(StoredPart part);

// The label of an object name: the name and a NUL.
std::string LabelOf(std::string_view name);

// The stored value of a flag word.
std::array<uint8_t, 4> FlagsValue(uint32_t flags);
// The flag word of a stored value; none unless it has exactly 4 bytes.
std::optional<uint32_t> FlagsFromValue(std::span<const uint8_t> value);

// The name slot of a stored label: up to its first NUL, at most 31 bytes.
CvtName NameFromLabel(std::span<const uint8_t> label);

}  // namespace cvt::pkcs11
