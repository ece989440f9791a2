/*
 * Tests RTTime text parsing and local-time conversion in a zone with daylight saving, RTLib
 * helpers for time ticks, environment substitution, splitting, parsing, duplication, UTF-8/UTF-16
 * conversion and recursive file search, and RTByteArray edits and bounds. ZoneTest pins TZ for
 * each test and unsets it afterwards, calling tzset each time so the C library rereads the zone.
 * The file-search test builds a throw-away folder tree under /tmp and removes it when done.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "rtlib/rt_byte_array.h"
#include "rtlib/rt_error.h"
#include "rtlib/rt_lib.h"
#include "rtlib/rt_time.h"

namespace {

// Runs a test body in a time zone with daylight saving.
class ZoneTest : public testing::Test {
protected:
    void SetUp() override {
        // tzset after setenv is what makes the local-time conversions below see the new zone.
        setenv("TZ", "Europe/Berlin", 1);
        tzset();
    }
    void TearDown() override {
        // Unsetting TZ returns later tests to the system's default zone.
        unsetenv("TZ");
        tzset();
    }
};

using RTTimeTest = ZoneTest;

}  // namespace

// Month is zero-based and Year counts from 1900, like struct tm: December 2007 gives 11 and 107,
// and Convert prints that raw year.
TEST_F(RTTimeTest, ParsesBothTextFormsAndPlainSeconds) {
    const RTTime t("12/31/2007 23:59:59.500");
    EXPECT_EQ(t.Msec(), 500);
    EXPECT_EQ(t.Month(), 11);
    EXPECT_EQ(t.Day(), 31);
    EXPECT_EQ(t.Year(), 107);
    EXPECT_EQ(t.Convert(), "12/31/107 23:59:59.500");
    // The dotted form is read in the same month-first order as the slashed one, and missing
    // seconds and fraction count as zero.
    EXPECT_DOUBLE_EQ(static_cast<double>(RTTime("7.1.2008 10:00:00.0")), static_cast<double>(RTTime("7/1/2008 10:00")));
    // A text that is only a number is taken as seconds, fraction kept.
    EXPECT_DOUBLE_EQ(static_cast<double>(RTTime("1234.25")), 1234.25);
}

TEST_F(RTTimeTest, LocalTimesOnBothSidesOfADaylightChangeAreExact) {
    // Winter and summer noon in Berlin: UTC+1 and UTC+2, whatever the start-up flag.
    EXPECT_DOUBLE_EQ(static_cast<double>(RTTime("1/15/2020 12:00:00.0")), 1579086000.0);
    EXPECT_DOUBLE_EQ(static_cast<double>(RTTime("7/15/2020 12:00:00.0")), 1594807200.0);
    // Hour reads the summer value back as 12, so parsing and Hour apply the same local offset.
    EXPECT_EQ(RTTime(1594807200.0).Hour(), 12);
}

TEST(RTLib, ConvertTimeIsArithmetic) {
    // Built from whole Unix seconds: add 11644473600 seconds, then scale to ten million ticks per
    // second.
    constexpr uint64_t k2000Feb1 = (949363200ull + 11644473600ull) * 10000000ull;
    EXPECT_EQ(RTLib::convertTime(k2000Feb1), 949363200);
    // 9999999 ticks is one tick short of a second, and the result stays on the same second, so the
    // conversion truncates.
    EXPECT_EQ(RTLib::convertTime(k2000Feb1 + 9999999), 949363200);
}

// ShiftTimeOfDay moves hours, minutes, seconds and milliseconds together, carrying or borrowing
// between them, and returns false without changes when the shift would cross midnight.
TEST(RTTime, ShiftTimeOfDayCarriesAndGivesUpAtMidnight) {
    std::tm t{};
    t.tm_hour = 10;
    t.tm_min = 59;
    t.tm_sec = 59;
    long ms = 900;
    // 10:59:59.900 plus 200 ms is 11:00:00.100: the overflow carries through seconds, minutes and
    // hours.
    ASSERT_TRUE(RTTime::ShiftTimeOfDay(t, ms, 200));
    EXPECT_EQ(t.tm_hour, 11);
    EXPECT_EQ(t.tm_min, 0);
    EXPECT_EQ(t.tm_sec, 0);
    EXPECT_EQ(ms, 100);
    // Taking 101 ms from 11:00:00.100 borrows back down to 10:59:59.999.
    ASSERT_TRUE(RTTime::ShiftTimeOfDay(t, ms, -101));
    EXPECT_EQ(t.tm_hour, 10);
    EXPECT_EQ(t.tm_sec, 59);
    EXPECT_EQ(ms, 999);
    std::tm late = t;
    late.tm_hour = 23;
    // From 23:59:59.999 an hour would pass midnight, so the call fails and the hour stays 23.
    EXPECT_FALSE(RTTime::ShiftTimeOfDay(late, ms, 3600 * 1000));
    EXPECT_EQ(late.tm_hour, 23);
}

TEST(RTLib, TextHelpers) {
    setenv("RTLIB_TEST_VAR", "value", 1);
    unsetenv("RTLIB_TEST_UNSET");
    // %NAME% becomes the variable's value, an unset variable becomes nothing, and a lone percent
    // sign is dropped.
    EXPECT_EQ(RTLib::replaceEnvStrings("a%RTLIB_TEST_VAR%b"), "avalueb");
    EXPECT_EQ(RTLib::replaceEnvStrings("a%RTLIB_TEST_UNSET%b"), "ab");
    EXPECT_EQ(RTLib::replaceEnvStrings("50% off"), "50 off");

    std::vector<std::string> pieces{"old"};
    // The empty field between two commas is kept as an empty piece.
    EXPECT_EQ(RTLib::splitString("a,,b", ",", pieces), 0);
    EXPECT_EQ(pieces, (std::vector<std::string>{"a", "", "b"}));

    // Spaces and tabs after the key are skipped; without the end marker nothing is found, unless
    // the marker is null, which takes the rest of the text.
    EXPECT_EQ(RTLib::parseString("name= \tJohn;age=3", "name=", ";"), "John");
    EXPECT_EQ(RTLib::parseString("name=John", "name=", nullptr), "John");
    EXPECT_EQ(RTLib::parseString("name=John", "name=", ";"), "");
    EXPECT_EQ(RTLib::parseString("x", "name=", ";"), "");

    EXPECT_EQ(RTLib::stringDupWithReplace("a\\b\\c", "\\", "/"), "a/b/c");
    // The two-character search text leaves "abc" as it was, and a null input gives an empty
    // result.
    EXPECT_EQ(RTLib::stringDupWithReplace("abc", "ab", "x"), "abc");
    EXPECT_EQ(RTLib::stringDupWithReplace(nullptr, "a", "b"), "");
    // With a null first text, stringDup copies the second one.
    EXPECT_STREQ(RTLib::stringDup(nullptr, "b").get(), "b");
    EXPECT_STREQ(RTLib::stringDup("x").get(), "x");
    EXPECT_TRUE(RTLib::stringBegins("prefix-rest", "prefix"));
    EXPECT_FALSE(RTLib::stringBegins("pre", "prefix"));

    // UTF-8 and UTF-16 convert both ways for non-ASCII text, and a byte that is not valid UTF-8
    // yields an empty result.
    EXPECT_EQ(RTLib::charToWide(std::string("Grüße")), u"Grüße");
    EXPECT_EQ(RTLib::wideToChar(std::u16string(u"Grüße")), "Grüße");
    EXPECT_EQ(RTLib::charToWide(std::string("\xff")), u"");
    char16_t wide[8];
    // The buffer form returns the number of characters written, here 2 for "ab" in a room of 2.
    EXPECT_EQ(RTLib::charToWide("ab", wide, 2), 2);
    // Leading spaces are skipped and the parse stops at the first non-digit.
    EXPECT_EQ(RTLib::wideToInt(u"  -42x"), -42);
}

// The recursive search finds the .txt files in the root, sub and sub/deeper but none under
// .hidden; without recursion only a.txt is found; a missing folder still returns true.
TEST(RTLib, SearchFilesVisitsEverySubfolder) {
    char pattern[] = "/tmp/rtlib-search-XXXXXX";
    // mkdtemp replaces the X characters in place, so pattern then names the new folder.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path root = pattern;
    for (const char* dir : {"sub", "sub/deeper", ".hidden"}) std::filesystem::create_directories(root / dir);
    for (const char* file : {"a.txt", "b.dat", "sub/c.txt", "sub/deeper/d.txt", ".hidden/e.txt"}) {
        std::ofstream(root / file) << "x";
    }
    std::vector<std::string> found;
    const auto collect = [](const char* path, void* user, int userInt) {
        // The integer argument passed to searchFiles reaches every callback unchanged.
        EXPECT_EQ(userInt, 7);
        static_cast<std::vector<std::string>*>(user)->push_back(path);
    };
    EXPECT_TRUE(RTLib::searchFiles((root / "*.txt").c_str(), collect, &found, 7, true));
    // Sorted before comparing, so the order of the visits does not matter.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{(root / "a.txt").string(), (root / "sub/c.txt").string(),
                                               (root / "sub/deeper/d.txt").string()}));
    found.clear();
    EXPECT_TRUE(RTLib::searchFiles((root / "*.txt").c_str(), collect, &found, 7, false));
    EXPECT_EQ(found.size(), 1u);
    EXPECT_TRUE(RTLib::searchFiles((root / "none/*.txt").c_str(), collect, &found, 7, true));
    std::filesystem::remove_all(root);
}

TEST(RTByteArray, EditsAndBounds) {
    const uint8_t five[] = {1, 2, 3, 4, 5};
    RTByteArray a(five, 5);
    const RTByteArray& self = a;  // self-assignment keeps the bytes
    a = self;
    EXPECT_EQ(a.getLength(), 5u);
    // expand to a smaller size shrinks the array and returns the new length.
    EXPECT_EQ(a.expand(3), 3u);
    EXPECT_EQ(a.getLength(), 3u);
    EXPECT_EQ(a[2], 3);
    RTByteArray one(five, 1);
    // Growing fills the new bytes with zeros.
    one.expand(3);
    EXPECT_EQ(one.getAt(1), 0);
    EXPECT_EQ(one.getAt(2), 0);
    RTByteArray empty;
    a.add(empty);
    EXPECT_EQ(a.getLength(), 3u);
    // An empty array has no storage at all, and appending it changes nothing.
    EXPECT_EQ(empty.getArray(), nullptr);
    // Appending the array to itself doubles 3 bytes to 6; the last byte is the original third, 3.
    a.add(a);
    EXPECT_EQ(a.getLength(), 6u);
    EXPECT_EQ(a[5], 3);
    // Index 6 is one past the end of a 6-byte array, so access throws.
    EXPECT_THROW(a.access(6), RTException);
    auto* heap = new RTByteArray(a);
    EXPECT_EQ(heap->getLength(), 6u);
    delete heap;
}
