/*
 * Builds and reads the byte forms of a stored object: the application values of its two parts, its
 * label and its flag word. LabelOf pairs with NameFromLabel, and FlagsValue with FlagsFromValue.
 */
#include "tokenplugins/pkcs11/stored_format.h"

#include <algorithm>
#include <cstring>

namespace cvt::pkcs11 {

namespace {

// Initialising from a string literal keeps the trailing NUL, which belongs to the stored
// application value; the static_assert pins both lengths.
constexpr uint8_t kDataApplication[] = "CVObjects";
constexpr uint8_t kFlagsApplication[] = "CVFlags";
static_assert(sizeof kDataApplication == 10 && sizeof kFlagsApplication == 8);

}  // namespace

std::span<const uint8_t> ApplicationOf(StoredPart part) {
    return part == StoredPart::kData ? std::span<const uint8_t>(kDataApplication)
                                     : std::span<const uint8_t>(kFlagsApplication);
}

std::string LabelOf(std::string_view name) {
    std::string label(name);
    label.push_back('\0');
    return label;
}

std::array<uint8_t, 4> FlagsValue(uint32_t flags) {
    // Byte 0 holds the lowest bits whatever the host's byte order: 0x04030201 gives 1, 2, 3, 4.
    return {uint8_t(flags), uint8_t(flags >> 8), uint8_t(flags >> 16), uint8_t(flags >> 24)};
}

std::optional<uint32_t> FlagsFromValue(std::span<const uint8_t> value) {
    if (value.size() != 4) return std::nullopt;
    return uint32_t(value[0]) | uint32_t(value[1]) << 8 | uint32_t(value[2]) << 16 | uint32_t(value[3]) << 24;
}

CvtName NameFromLabel(std::span<const uint8_t> label) {
    CvtName slot{};
    const auto end = std::find(label.begin(), label.end(), uint8_t(0));
    // Stops at the first NUL or at the label's end, then keeps at most 31 bytes, so the zeroed
    // name stays NUL-terminated; a 40-byte label gives 31 bytes.
    const size_t length = std::min<size_t>(end - label.begin(), sizeof slot.name - 1);
    if (length > 0) std::memcpy(slot.name, label.data(), length);
    return slot;
}

}  // namespace cvt::pkcs11
