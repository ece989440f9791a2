// The credential record: its scrambling, what a record must hold to be used,
// and the record the enrolment tool builds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cvgina/logon_record.h"

using cv::logon::BuildLogonRecord;
using cv::logon::LogonCredentials;
using cv::logon::ParseLogonRecord;
using cv::logon::ScrambleRecord;

namespace {

std::vector<uint8_t> Utf16(const std::u16string& text) {
    std::vector<uint8_t> bytes;
    for (const char16_t unit : text) {
        // Low byte first, the UTF-16LE order the record uses.
        bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<uint8_t>(unit >> 8));
    }
    return bytes;
}

std::vector<uint8_t> WithByte(std::vector<uint8_t> bytes) {
    // Appends one byte to make an otherwise valid record odd in length.
    bytes.push_back(0);
    return bytes;
}

}  // namespace

// The vector docs/logon.md gives: "a\0b\0.\0" scrambled.
TEST(LogonRecord, ScramblesByUnitIndex) {
    // The explicit length keeps the embedded NULs, which the literal constructor would stop at.
    std::vector<uint8_t> record = Utf16(std::u16string(u"a\0b\0.\0", 6));
    ScrambleRecord(record.data(), record.size());
    // The bytes given in docs/logon.md for this record.
    const std::vector<uint8_t> expected = {0x4A, 0x6C, 0x62, 0x0A, 0xFB, 0xA8, 0xD0, 0x46, 0x29, 0xE5, 0x3E, 0x83};
    EXPECT_EQ(record, expected);
    // XOR is its own inverse, so scrambling twice gives back the plain record.
    ScrambleRecord(record.data(), record.size());
    EXPECT_EQ(record, Utf16(std::u16string(u"a\0b\0.\0", 6)));
}

// The record must be whole: an even length of at least 6 bytes, three terminated strings, a
// non-empty user and password, and valid UTF-16. Bytes after the third NUL are ignored, and an
// empty domain parses as "".
TEST(LogonRecord, AcceptsOnlyWholeRecords) {
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        bool usable;
        const char* user;
        const char* password;
        const char* domain;
    } cases[] = {
        {"three strings", Utf16(std::u16string(u"daemon\0s3cret\0.\0", 16)), true, "daemon", "s3cret", "."},
        {"non-ASCII", Utf16(std::u16string(u"j\u00F6rg\0p\u20AC\0.\0", 10)), true, "j\xC3\xB6rg", "p\xE2\x82\xAC", "."},
        {"empty domain", Utf16(std::u16string(u"u\0p\0\0", 5)), true, "u", "p", ""},
        {"bytes after the third NUL", Utf16(std::u16string(u"u\0p\0.\0xyz", 9)), true, "u", "p", "."},
        {"empty", {}, false, "", "", ""},
        {"five bytes", {'u', 0, 0, 0, 0}, false, "", "", ""},
        {"odd length", WithByte(Utf16(std::u16string(u"u\0p\0.\0", 6))), false, "", "", ""},
        {"two strings", Utf16(std::u16string(u"user\0pass\0", 10)), false, "", "", ""},
        {"no NUL", std::vector<uint8_t>(16368, 'A'), false, "", "", ""},
        {"empty user", Utf16(std::u16string(u"\0p\0.\0", 5)), false, "", "", ""},
        {"empty password", Utf16(std::u16string(u"u\0\0.\0", 5)), false, "", "", ""},
        {"unpaired surrogate", Utf16(std::u16string(u"u\xD800\0p\0.\0", 7)), false, "", "", ""},
    };
    // "no NUL" is even and long but has no terminator, so it is rejected.
    for (const auto& c : cases) {
        LogonCredentials credentials;
        EXPECT_EQ(ParseLogonRecord(c.bytes.data(), c.bytes.size(), credentials), c.usable) << c.name;
        if (!c.usable) {
            // A rejected record leaves the user empty.
            EXPECT_TRUE(credentials.user.Empty()) << c.name;
            continue;
        }
        EXPECT_STREQ(credentials.User(), c.user) << c.name;
        EXPECT_STREQ(credentials.Password(), c.password) << c.name;
        EXPECT_STREQ(credentials.Domain(), c.domain) << c.name;
    }
}

// BuildLogonRecord's output is scrambled, so it is unscrambled before it is parsed. An empty
// domain comes back as "." because Build stores it that way. The four-byte UTF-8 password becomes
// a UTF-16 surrogate pair and must survive the round trip.
TEST(LogonRecord, BuildsWhatItParses) {
    const struct {
        const char* user;
        const char* password;
        const char* domain;
        const char* storedDomain;
    } cases[] = {
        {"daemon", "pw", "", "."}, {"daemon", "pa ss", ".", "."}, {"j\xC3\xB6rg", "\xF0\x9F\x98\x80", "CORP", "CORP"}};
    for (const auto& c : cases) {
        WipedBuffer record;
        ASSERT_TRUE(BuildLogonRecord(c.user, c.password, c.domain, record)) << c.user;
        std::vector<uint8_t> bytes(record.Data(), record.Data() + record.Size());
        ScrambleRecord(bytes.data(), bytes.size());
        LogonCredentials credentials;
        ASSERT_TRUE(ParseLogonRecord(bytes.data(), bytes.size(), credentials));
        EXPECT_STREQ(credentials.User(), c.user);
        EXPECT_STREQ(credentials.Password(), c.password);
        EXPECT_STREQ(credentials.Domain(), c.storedDomain);
    }
    WipedBuffer record;
    // 0xFF is never valid in UTF-8, so Build fails and leaves the output empty.
    EXPECT_FALSE(BuildLogonRecord("bad\xFF", "pw", "", record));
    EXPECT_TRUE(record.Empty());
}
