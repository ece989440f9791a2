/*
 * Tests KeyModeSetting, whose record is a four-byte little-endian flag word, a 32-byte object name
 * field and then the key file path. The tests check the record's exact bytes, saving per image and
 * as the user's default, that damaged stored records read as missing, and that the last key folder
 * round-trips. Record builds the expected bytes by hand, so the layout is pinned independently of
 * Build.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "volume/settings/key_mode_setting.h"
#include "tests/support/settings_fixture.h"

namespace cv::volume {
namespace {

using testing::SettingsTest;

// The name is padded with NULs or cut to exactly 32 bytes. The tail is copied verbatim, so callers
// must include its terminators. For example, Record(5, "I0001", t) gives 05 00 00 00, then "I0001"
// and 27 NULs, then t.
std::vector<uint8_t> Record(uint32_t flags, const std::string& object32, const std::string& tail) {
    std::vector<uint8_t> bytes = {uint8_t(flags), uint8_t(flags >> 8), uint8_t(flags >> 16), uint8_t(flags >> 24)};
    std::string name = object32;
    name.resize(32, '\0');
    bytes.insert(bytes.end(), name.begin(), name.end());
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
}

std::vector<uint8_t> Bytes(const KeyModeSetting& setting) { return {setting.data(), setting.data() + setting.size()}; }

TEST(KeyModeRecord, LayoutIsByteExact) {
    KeyModeSetting setting;
    setting.Build(kKeyModePassword | kKeyModeKeyFile, "I0001", "/k/a.kcp");
    // Flags 5 are password (1) plus key file (4). The path is followed by four NULs, so the size
    // is 4 + 32 + 8 + 4 = 48, which is 40 plus the path length.
    EXPECT_EQ(Bytes(setting), Record(5, "I0001", std::string("/k/a.kcp\0\0\0\0", 12)));
    EXPECT_EQ(setting.size(), 40u + 8);

    // A 35-character name keeps only its first 32 bytes, leaving no terminator in the field. A
    // null path still leaves four NUL tail bytes, giving the 40-byte minimum.
    setting.Build(kKeyModeTokenObject, ("I" + std::string(31, 'x') + "cut").c_str(), nullptr);
    EXPECT_EQ(Bytes(setting), Record(2, "I" + std::string(31, 'x'), std::string(4, '\0')));
    EXPECT_EQ(setting.ObjectName(), "I" + std::string(31, 'x'));  // 32 bytes, no terminator
    EXPECT_EQ(setting.KeyFilePath(), "");

    setting.Build(kKeyModeKeyFile, std::string(32, 'O').c_str(), "/f");
    // 36 is 4 + 32: the path follows the name field directly, even when the name fills it.
    EXPECT_EQ(setting.data()[36], '/');  // the path still starts at byte 36
    EXPECT_EQ(setting.KeyFilePath(), "/f");

    setting.Clear();
    EXPECT_EQ(setting.data(), nullptr);
    EXPECT_EQ(setting.Flags(), 0u);
}

TEST_F(SettingsTest, KeySourcesAreSavedPerImageAndAsDefault) {
    KeyModeSetting setting;
    setting.Build(kKeyModeKeyFile | kKeyModeTokenObject, "I0002", "/keys/disk.kcp");
    ASSERT_EQ(setting.SaveForImage("/home/u/disk.grd"), 0u);
    // The default is rebuilt with other flags, so each load below shows which record it read.
    setting.Build(kKeyModePassword, nullptr, nullptr);
    ASSERT_EQ(setting.SaveAsDefault(), 0u);

    KeyModeSetting read;
    ASSERT_TRUE(read.LoadForImage("/home/u/disk.grd"));
    // 6 is key file (4) plus token object (2), as built before SaveForImage.
    EXPECT_EQ(read.Flags(), 6u);
    EXPECT_EQ(read.ObjectName(), "I0002");
    EXPECT_EQ(read.KeyFilePath(), "/keys/disk.kcp");
    ASSERT_TRUE(read.LoadDefault());
    EXPECT_EQ(read.Flags(), 1u);
    EXPECT_FALSE(read.LoadForImage("/home/u/other.grd"));
    // A failed load leaves the setting empty rather than keeping the default loaded just before.
    EXPECT_TRUE(read.empty());

    KeyModeSetting empty;
    EXPECT_EQ(empty.SaveAsDefault(), 0u);  // nothing to write
    // The default saved earlier is still there, since the empty save wrote nothing.
    ASSERT_TRUE(read.LoadDefault());
}

// Records too short, without a terminated key file path or of another type
// read as missing.
TEST_F(SettingsTest, DamagedKeySourceRecordsReadAsMissing) {
    struct Case {
        const char* what;
        uint32_t type;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"39 bytes", reg::kBinary, std::vector<uint8_t>(39, 0)},
        {"unterminated path", reg::kBinary, Record(4, "", "abcd")},
        {"text value", reg::kSz, Record(1, "", std::string(4, '\0'))},
        {"empty", reg::kBinary, {}},
    };
    for (const Case& c : cases) {
        Store(Hive::CurrentUser, kMainKey, "KeyMode", c.type, c.bytes);
        KeyModeSetting setting;
        // Each case is one byte short of the 40-byte minimum, lacks a path terminator, has the
        // wrong value type or is empty.
        EXPECT_FALSE(setting.LoadDefault()) << c.what;
        EXPECT_TRUE(setting.empty()) << c.what;
    }
    // A single NUL after the path is enough: this 40-byte record loads.
    Store(Hive::CurrentUser, kMainKey, "KeyMode", reg::kBinary, Record(4, "", std::string("abc\0", 4)));
    KeyModeSetting setting;
    ASSERT_TRUE(setting.LoadDefault());
    EXPECT_EQ(setting.KeyFilePath(), "abc");
}

TEST_F(SettingsTest, LastKeyDirRoundTrips) {
    // With nothing stored, the folder reads as an empty string.
    EXPECT_EQ(GetLastKeyDir(), "");
    ASSERT_EQ(SetLastKeyDir("/media/usb/keys"), 0u);
    EXPECT_EQ(GetLastKeyDir(), "/media/usb/keys");
}

}  // namespace
}  // namespace cv::volume
