#pragma once
// The credential record "W0000" on the token: user name, password and domain
// ("." for this machine) as UTF-16LE strings, each with its NUL, every 16-bit
// unit XORed with a value that depends on its index alone (docs/logon.md
// gives a test vector). The scrambling only hides the text from a casual
// look; the token's PIN protects it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cvgina/wiped_buffer.h"

namespace cv::logon {

inline constexpr const char* kLogonObject = "W0000";
inline constexpr const char* kLocalDomain = ".";
// Three NULs and a character each of user and password.
inline constexpr size_t kMinRecordBytes = 6;
// What the user sees for a record that cannot be used or is refused.
inline constexpr const char* kRecordWrongText = "Logon data on the electronic key is wrong";

// The value unit `index` is XORed with.
uint16_t ScrambleKey(size_t index);
// Scrambles or unscrambles (the same operation) every whole unit in place.
void ScrambleRecord(uint8_t* data, size_t size);

// The three strings, UTF-8 and NUL-terminated, in locked memory.
struct LogonCredentials {
    WipedBuffer user;
    WipedBuffer password;
    WipedBuffer domain;

    const char* User() const { return reinterpret_cast<const char*>(user.Data()); }
    const char* Password() const { return reinterpret_cast<const char*>(password.Data()); }
    const char* Domain() const { return reinterpret_cast<const char*>(domain.Data()); }
};

// Splits an unscrambled record. False, out empty, unless its length is even
// and at least 6 bytes, the three strings end inside it, user and password
// are not empty and all three are valid UTF-16.
bool ParseLogonRecord(const uint8_t* data, size_t size, LogonCredentials& out);

// The scrambled record of the three strings (an empty domain becomes ".");
// false for text that is not UTF-8 or without locked memory.
bool BuildLogonRecord(std::string_view user, std::string_view password, std::string_view domain, WipedBuffer& out);

}  // namespace cv::logon
