/*
 * Tests the permanent image list: PackPermanentInfo builds a record of a 312-byte fixed part
 * followed by NUL-terminated paths, stored as binary values named Image_<n> under
 * kPermanentImagesKey in the machine hive. Reading deletes damaged entries and renumbers the rest
 * so numbers run from 0 without gaps or duplicates. Adding an image that is already listed
 * replaces its entry in place. Renumbering writes the new number before deleting the old one, so a
 * failure mid-way loses nothing. PermanentTest plants raw values with StoreEntry and inspects them
 * with Entries.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/file_faults.h"
#include "volume/settings/key_mode_setting.h"
#include "volume/settings/permanent_info.h"
#include "tests/support/settings_fixture.h"

namespace cv::volume {
namespace {

namespace fs = std::filesystem;
using testing::Call;
using testing::FailCall;
using testing::FaultGuard;
using testing::SettingsTest;

class PermanentTest : public SettingsTest {
protected:
    // A record for an image of the test root.
    std::unique_ptr<PermanentInfo> Entry(const std::string& name, const std::string& mountPoint = "X:") {
        // Packs a password-mode record for a 1 MiB image under the test root, with no key file and
        // no object name.
        return PackPermanentInfo(false, mountPoint, kKeyModePassword, 1 << 20, (root() / name).string(), "", "");
    }
    // Image path of every entry, by number.
    std::map<uint32_t, std::string> Entries() {
        std::map<uint32_t, std::string> list;
        for (uint32_t n : PermanentEntryNumbers()) {
            std::string name;
            MakePermanentEntryName(n, name);
            const auto value = ReadRegistryBinary(Hive::LocalMachine, kPermanentImagesKey, name);
            // A value no longer than the fixed part holds no image path, so it is skipped instead
            // of reading past its end.
            if (value.size() > sizeof(PermanentInfoHead)) {
                // The image path starts right after the fixed part; only its file name is kept so
                // expectations stay independent of the test root.
                list[n] = fs::path(reinterpret_cast<const char*>(value.data() + sizeof(PermanentInfoHead)))
                              .filename()
                              .string();
            }
        }
        return list;
    }
    // Writes raw bytes under an entry number without going through SetPermanentState, so tests can
    // plant damaged, gapped or duplicate entries.
    void StoreEntry(uint32_t n, const std::vector<uint8_t>& value) {
        std::string name;
        MakePermanentEntryName(n, name);
        Store(Hive::LocalMachine, kPermanentImagesKey, name, reg::kBinary, value);
    }
    void Add(const std::string& name) { ASSERT_EQ(SetPermanentState(true, *Entry(name)), 0u) << name; }
};

using Numbered = std::map<uint32_t, std::string>;

TEST_F(PermanentTest, RecordLayoutIsByteExact) {
    const auto record = PackPermanentInfo(true, "/mnt/secret", kKeyModeTokenObject | kKeyModeKeyFile,
                                          0x0000000123456789ull, "/img/a.grd", "/k/a.kcp", "I0001");
    ASSERT_TRUE(record);
    // The fixed part has a four-byte tag at 0, the bool flag at 4, and a 256-byte mount point
    // field from 5. Key mode sits at 264, the 8-byte little-endian size at 272, and the 32-byte
    // object name field at 280, ending at 312.
    std::vector<uint8_t> expected(312, 0);
    const uint8_t tag[] = {0x04, 0x00, 0xAA, 0xFF};
    std::memcpy(&expected[0], tag, 4);
    expected[4] = 1;
    std::memcpy(&expected[5], "/mnt/secret", 11);
    // Key mode 6 is token object plus key file.
    expected[264] = 6;
    const uint8_t size[] = {0x89, 0x67, 0x45, 0x23, 0x01, 0, 0, 0};
    std::memcpy(&expected[272], size, 8);
    std::memcpy(&expected[280], "I0001", 5);
    const std::string paths("/img/a.grd\0/k/a.kcp\0", 20);
    expected.insert(expected.end(), paths.begin(), paths.end());
    EXPECT_EQ(record->value(), expected);
    // Both lengths count the terminator: "/img/a.grd" has 10 characters and gives 11.
    EXPECT_EQ(record->imagePathLength(), 11u);
    EXPECT_EQ(record->keyFileLength(), 9u);
    EXPECT_EQ(record->KeyFilePath(), "/k/a.kcp");

    // The key file is kept only with its key-mode bit.
    const auto noKeyFile = PackPermanentInfo(false, "X:", kKeyModePassword, 0, "/img/a.grd", "/k/a.kcp", "");
    // Only the image path follows the fixed part, because the mode lacks the key file bit; the key
    // file passed in is dropped.
    EXPECT_EQ(noKeyFile->value().size(), 312u + 11);
    EXPECT_EQ(noKeyFile->keyFileLength(), 0u);
}

TEST_F(PermanentTest, TextsThatDoNotFitGiveNoRecord) {
    // 255 characters plus a terminator fill the 256-byte mount field, and 31 plus a terminator
    // fill the 32-byte object name field. One more character in either gives no record.
    EXPECT_TRUE(PackPermanentInfo(false, std::string(255, 'm'), 1, 0, "/img/a.grd", "", std::string(31, 'o')));
    EXPECT_FALSE(PackPermanentInfo(false, std::string(256, 'm'), 1, 0, "/img/a.grd", "", ""));
    EXPECT_FALSE(PackPermanentInfo(false, std::string(4096, 'm'), 1, 0, "/img/a.grd", "", ""));
    EXPECT_FALSE(PackPermanentInfo(false, "X:", 1, 0, "/img/a.grd", "", std::string(32, 'o')));
}

// Damaged entries, each made from a good one, are deleted when read.
TEST_F(PermanentTest, DamagedEntriesAreDeletedWhenRead) {
    const std::vector<uint8_t> good = Entry("good.grd")->value();
    const auto keyed = PackPermanentInfo(false, "X:", kKeyModeKeyFile, 0, "/img/a.grd", "/k/a.kcp", "")->value();
    auto cut = [](std::vector<uint8_t> v, size_t size) {
        v.resize(size);
        return v;
    };
    auto with = [](std::vector<uint8_t> v, size_t at, uint8_t byte) {
        v[at] = byte;
        return v;
    };
    // Each damaged case below is built from a valid record, so only the named defect can cause the
    // rejection.
    auto head = cut(good, 312);
    auto shortPath = head;
    // The image path is properly terminated and only three characters long, yet it is still
    // refused.
    for (char c : std::string("abc\0", 4)) shortPath.push_back(uint8_t(c));
    auto filled = [](std::vector<uint8_t> v, size_t from, size_t count) {
        std::memset(&v[from], 'x', count);
        return v;
    };
    // Keeps the image path but drops the key file, while the key file bit stays set.
    auto keyedWithoutKeyFile = cut(keyed, 312 + 11);
    auto extraByte = good;
    extraByte.push_back('z');
    struct Case {
        const char* what;
        std::vector<uint8_t> value;
    } cases[] = {
        {"only the fixed part", head},
        {"one byte past it", cut(good, 313)},
        {"image path of 3 characters", shortPath},
        {"unterminated image path", cut(good, good.size() - 1)},
        {"key file bit without key file", keyedWithoutKeyFile},
        {"bytes after the paths", extraByte},
        {"unterminated mount point", filled(good, 5, 256)},
        {"unterminated object name", filled(good, 280, 32)},
        {"text after the key file", with(keyed, keyed.size() - 3, 0)},
    };
    for (const Case& c : cases) {
        StoreEntry(0, c.value);
        EXPECT_FALSE(GetPermanentInfo("Image_0")) << c.what;
        // The failed read also removed the value, so no entry number remains.
        EXPECT_TRUE(PermanentEntryNumbers().empty()) << c.what;
    }
    // A zeroed first tag byte is not checked, so the entry still reads.
    StoreEntry(0, with(good, 0, 0));  // readers ignore the tag
    EXPECT_TRUE(GetPermanentInfo("Image_0"));
}

TEST_F(PermanentTest, RemovingTheMiddleOfThreeRenumbers) {
    Add("one.grd");
    Add("two.grd");
    Add("three.grd");
    EXPECT_EQ(Entries(), (Numbered{{0, "one.grd"}, {1, "two.grd"}, {2, "three.grd"}}));
    // Removing number 1 moves three.grd down from 2 to 1; the image added next takes the free
    // number 2.
    ASSERT_EQ(SetPermanentState(false, *Entry("two.grd")), 0u);
    EXPECT_EQ(Entries(), (Numbered{{0, "one.grd"}, {1, "three.grd"}}));
    EXPECT_FALSE(IsPermanentImage((root() / "two.grd").string()));
    EXPECT_TRUE(IsPermanentImage((root() / "three.grd").string()));
    Add("two.grd");
    EXPECT_EQ(Entries(), (Numbered{{0, "one.grd"}, {1, "three.grd"}, {2, "two.grd"}}));
}

TEST_F(PermanentTest, AddingAnImageAgainReplacesItsEntry) {
    Add("one.grd");
    Add("two.grd");
    WriteFile(root() / "two.grd", "image");
    // The link points at two.grd, so adding alias.grd matches entry 1 and replaces it there, with
    // the new mount point, instead of appending.
    fs::create_symlink(root() / "two.grd", root() / "alias.grd");
    ASSERT_EQ(SetPermanentState(true, *Entry("alias.grd", "Y:")), 0u);  // the same file
    EXPECT_EQ(Entries(), (Numbered{{0, "one.grd"}, {1, "alias.grd"}}));
    EXPECT_EQ(GetPermanentInfo("Image_1")->MountPoint(), "Y:");
}

// A damaged entry no longer hides the ones after it, and the next entry added
// does not take a number in use.
TEST_F(PermanentTest, ADamagedMiddleEntryHidesNothing) {
    Add("one.grd");
    Add("two.grd");
    Add("three.grd");
    // 100 zero bytes are shorter than a valid record. The next read deletes this value and moves
    // three.grd down to 1, so four.grd gets 2.
    StoreEntry(1, std::vector<uint8_t>(100, 0));
    EXPECT_TRUE(IsPermanentImage((root() / "three.grd").string()));
    Add("four.grd");
    EXPECT_EQ(Entries(), (Numbered{{0, "one.grd"}, {1, "three.grd"}, {2, "four.grd"}}));
}

TEST_F(PermanentTest, GapsAndDuplicatesAreTidiedUp) {
    // Numbers 0, 2, 7 and 9 leave gaps, and two.grd appears twice. A read compacts them to 0 to 2
    // and drops the duplicate, so four.grd gets 3.
    StoreEntry(0, Entry("one.grd")->value());
    StoreEntry(2, Entry("two.grd")->value());
    StoreEntry(7, Entry("two.grd")->value());
    StoreEntry(9, Entry("three.grd")->value());
    EXPECT_TRUE(IsPermanentImage((root() / "three.grd").string()));
    Add("four.grd");
    EXPECT_EQ(Entries(), (Numbered{{0, "one.grd"}, {1, "two.grd"}, {2, "three.grd"}, {3, "four.grd"}}));
}

// Moving an entry writes its new number before deleting the old one: a write
// that fails, or a delete that never happens (a crash), loses no entry.
TEST_F(PermanentTest, FailuresWhileRenumberingLoseNoEntry) {
    const Numbered whole{{0, "one.grd"}, {1, "three.grd"}, {2, "four.grd"}};
    struct Step {
        const char* what;
        // failingWrite selects which hive rename fails; result is what SetPermanentState must
        // return under that fault.
        int failingWrite;
        uint32_t result;
    } steps[] = {
        {"writing the moved entry", 1, 5},
        {"deleting its old number", 2, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // Each step first deletes every entry, so both steps start from the same list.
        for (uint32_t n : PermanentEntryNumbers()) {
            std::string name;
            MakePermanentEntryName(n, name);
            DeleteRegistryValue(Hive::LocalMachine, kPermanentImagesKey, name);
        }
        // The gap at 1 makes the next removal move three.grd and four.grd down, which is when the
        // fault strikes.
        StoreEntry(0, Entry("one.grd")->value());
        StoreEntry(2, Entry("three.grd")->value());
        StoreEntry(3, Entry("four.grd")->value());
        {
            FaultGuard guard;
            FailCall(Call::kRename, step.failingWrite, EACCES);  // the hive is replaced by a rename
            // gone.grd is not listed; the call only serves to trigger tidying and its renames.
            EXPECT_EQ(SetPermanentState(false, *Entry("gone.grd")), step.result);
        }
        for (const char* image : {"one.grd", "three.grd", "four.grd"}) {
            // Whether the new copy failed or the old number was left behind, every image can still
            // be found.
            EXPECT_TRUE(IsPermanentImage((root() / image).string())) << image;
        }
        // A run without faults completes the renumbering and removes any leftover duplicate.
        ASSERT_EQ(SetPermanentState(false, *Entry("gone.grd")), 0u);
        EXPECT_EQ(Entries(), whole);
    }
}

TEST_F(PermanentTest, EntryNamesStopAt99999) {
    std::string name;
    ASSERT_TRUE(MakePermanentEntryName(0, name));
    EXPECT_EQ(name, "Image_0");
    ASSERT_TRUE(MakePermanentEntryName(99999, name));
    EXPECT_EQ(name, "Image_99999");
    EXPECT_FALSE(MakePermanentEntryName(100000, name));
    // A leading zero, a number above 99999 and a non-digit suffix are not entry names, so
    // PermanentEntryNumbers ignores all three values.
    Store(Hive::LocalMachine, kPermanentImagesKey, "Image_007", reg::kBinary, Entry("x.grd")->value());
    Store(Hive::LocalMachine, kPermanentImagesKey, "Image_100000", reg::kBinary, Entry("x.grd")->value());
    Store(Hive::LocalMachine, kPermanentImagesKey, "Image_x", reg::kBinary, Entry("x.grd")->value());
    EXPECT_TRUE(PermanentEntryNumbers().empty());
}

}  // namespace
}  // namespace cv::volume
