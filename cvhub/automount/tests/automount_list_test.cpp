// The automatic-mount list on a temporary machine hive: its stored form,
// what Load passes over, how Save renumbers, and Add's refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "cvhub/automount/automount_list.h"
#include "platform/base/win32_errors.h"
#include "platform/files/share_file.h"
#include "platform/registry/registry.h"
#include "tests/support/as_user.h"
#include "tests/support/scoped_state_root.h"

namespace cv::hub {
namespace {

using reg::Hive;

// Builds an entry for the tests. A check text that SetCheckParamText refuses fails the calling
// test through EXPECT_TRUE, but the entry is still returned.
AutoMountEntry Entry(const std::string& file, const std::string& mountPoint, const std::string& check,
                     uint32_t flags = 0) {
    AutoMountEntry entry;
    entry.File = file;
    entry.MountPointName = mountPoint;
    entry.Flags = flags;
    EXPECT_TRUE(entry.SetCheckParamText(check));
    return entry;
}

// Opens the subkey for slot n in the machine hive through Create. The damaged-entry cases call it
// again on a key Store already made and expect success.
reg::Key EntryKey(uint32_t n) {
    reg::Key key;
    EXPECT_EQ(reg::Key::Create(Hive::LocalMachine, std::string(kAutoMountKey) + "\\" + AutoMountSubkey(n), key),
              win32::kSuccess);
    return key;
}

// Writes the four values in the forms the byte-exact test reads back. MountPointName takes size()
// + 1 bytes so its zero is stored, and CheckParam is written as its whole buffer. A failed ASSERT
// leaves only Store, not the calling test.
void Store(uint32_t n, const AutoMountEntry& entry) {
    const reg::Key key = EntryKey(n);
    ASSERT_EQ(key.SetString("File", entry.File), win32::kSuccess);
    ASSERT_EQ(key.SetDword("Flags", entry.Flags), win32::kSuccess);
    ASSERT_EQ(
        key.SetValue("MountPointName", reg::kBinary, entry.MountPointName.c_str(), entry.MountPointName.size() + 1),
        win32::kSuccess);
    ASSERT_EQ(key.SetValue("CheckParam", reg::kBinary, entry.CheckParam.data(), entry.CheckParam.size()),
              win32::kSuccess);
}

// Collects each File value by calling Get from index 0 until it returns false. This relies on Get
// refusing an index past the end.
std::vector<std::string> Files(const AutoMountList& list) {
    std::vector<std::string> files;
    AutoMountEntry entry;
    for (size_t n = 0; list.Get(n, entry); ++n) files.push_back(entry.File);
    return files;
}

// Uses Open rather than Create, so checking for a subkey never makes one.
bool SubkeyExists(uint32_t n) {
    reg::Key key;
    return reg::Key::Open(Hive::LocalMachine, std::string(kAutoMountKey) + "\\" + AutoMountSubkey(n), key) ==
           win32::kSuccess;
}

// Saves one entry and checks each stored value byte for byte. File is a string whose data carries
// its terminating zero. MountPointName is binary, "Y:" plus its zero, so 3 bytes. CheckParam fills
// exactly kCheckParamSize bytes: the 10 characters of "TokA:Ikey1", then zeros. A fresh list then
// loads the same fields back.
TEST(AutoMountList, StoresTheValuesByteExact) {
    test::ScopedStateRoot root;
    AutoMountList list;
    // Add returns nullptr when it accepts the entry; otherwise it returns its refusal text.
    ASSERT_EQ(list.Add(Entry("/img/a.grd", "Y:", "TokA:Ikey1", kAutoMountReadOnly)), nullptr);
    ASSERT_EQ(list.Save(), win32::kSuccess);

    const reg::Key key = EntryKey(0);
    reg::Value value;
    ASSERT_EQ(key.QueryValue("File", value), win32::kSuccess);
    EXPECT_EQ(value.type, reg::kSz);
    EXPECT_EQ(std::string(value.data.begin(), value.data.end()), std::string("/img/a.grd") + '\0');
    ASSERT_EQ(key.QueryValue("Flags", value), win32::kSuccess);
    EXPECT_EQ(value.type, reg::kDword);
    EXPECT_EQ(value.data, (std::vector<uint8_t>{0x40, 0, 0, 0}));
    ASSERT_EQ(key.QueryValue("MountPointName", value), win32::kSuccess);
    EXPECT_EQ(value.type, reg::kBinary);
    EXPECT_EQ(value.data, (std::vector<uint8_t>{'Y', ':', 0}));
    ASSERT_EQ(key.QueryValue("CheckParam", value), win32::kSuccess);
    EXPECT_EQ(value.type, reg::kBinary);
    ASSERT_EQ(value.data.size(), kCheckParamSize);
    // Reading the bytes as a C string works because byte 10, just after "TokA:Ikey1", is zero.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(value.data.data())), "TokA:Ikey1");
    EXPECT_TRUE(std::all_of(value.data.begin() + 10, value.data.end(), [](uint8_t b) { return b == 0; }));

    AutoMountList read;
    read.Load();
    AutoMountEntry entry;
    ASSERT_TRUE(read.Get(0, entry));
    EXPECT_EQ(entry.File, "/img/a.grd");
    EXPECT_EQ(entry.MountPointName, "Y:");
    EXPECT_EQ(entry.Flags, kAutoMountReadOnly);
    EXPECT_EQ(entry.CheckParamText(), "TokA:Ikey1");
}

// Stored lists as a table: what Load keeps, and what Save then leaves.
struct StoredCase {
    // Only labels the case in source; test names are built from the index.
    const char* name;
    // Writes the hive before the list is loaded.
    std::function<void()> store;
    // The File values Load is expected to keep, in order.
    std::vector<std::string> loaded;
};

class StoredLists : public ::testing::TestWithParam<StoredCase> {};

// Loads each stored layout, saves it, and checks the renumbering. After Save, subkeys 0 to
// loaded.size() - 1 must exist and every later one up to kAutoMountMaxEntries must not. For
// example, data stored at 0, 1, 2 and 4 loads four entries, which Save leaves at 0 to 3.
TEST_P(StoredLists, LoadKeepsEveryReadableEntryAndSaveRenumbers) {
    test::ScopedStateRoot root;
    GetParam().store();
    AutoMountList list;
    list.Load();
    EXPECT_EQ(Files(list), GetParam().loaded);
    ASSERT_EQ(list.Save(), win32::kSuccess);
    for (uint32_t n = 0; n < kAutoMountMaxEntries; ++n) EXPECT_EQ(SubkeyExists(n), n < GetParam().loaded.size()) << n;
    AutoMountList again;
    again.Load();
    // A second load after Save must give the same files in the same order.
    EXPECT_EQ(Files(again), GetParam().loaded);
}

// One slash plus 4095 characters is a 4096-byte path, stored with its zero as 4097 bytes.
const std::string kLongPath = "/" + std::string(4095, 'p');

INSTANTIATE_TEST_SUITE_P(
    Cases, StoredLists,
    ::testing::Values(StoredCase{"none", [] {}, {}},
                      StoredCase{"gap: data3 missing, data4 present",
                                 [] {
                                     // Slot 3 is never written, so Load must pass over the missing
                                     // subkey and still read slot 4.
                                     for (uint32_t n : {0U, 1U, 2U, 4U}) {
                                         Store(n, Entry("/i" + std::to_string(n), "/m" + std::to_string(n),
                                                        "T:I" + std::to_string(n)));
                                     }
                                 },
                                 {"/i0", "/i1", "/i2", "/i4"}},
                      StoredCase{"a 4096-byte path",
                                 [] {
                                     Store(0, Entry("/i0", "X:", "T:I0"));
                                     Store(1, Entry(kLongPath, "Y:", "T:I1"));
                                     Store(2, Entry("/i2", "Z:", "T:I2"));
                                 },
                                 {"/i0", kLongPath, "/i2"}},
                      StoredCase{"damaged entries: mistyped, missing value, CheckParam too long",
                                 [] {
                                     // Entries 1 to 3 are each damaged in one way: a dword File, a
                                     // missing Flags, a 65-byte CheckParam. Slot 4 is empty. Load
                                     // keeps only /i0 and /i5, and Save leaves them as subkeys 0
                                     // and 1.
                                     Store(0, Entry("/i0", "X:", "T:I0"));
                                     Store(1, Entry("/i1", "Y:", "T:I1"));
                                     ASSERT_EQ(EntryKey(1).SetDword("File", 7), win32::kSuccess);
                                     Store(2, Entry("/i2", "Z:", "T:I2"));
                                     ASSERT_EQ(EntryKey(2).DeleteValue("Flags"), win32::kSuccess);
                                     Store(3, Entry("/i3", "W:", "T:I3"));
                                     const std::vector<uint8_t> big(65, 'a');
                                     ASSERT_EQ(EntryKey(3).SetValue("CheckParam", reg::kBinary, big.data(), big.size()),
                                               win32::kSuccess);
                                     Store(5, Entry("/i5", "V:", "T:I5"));
                                 },
                                 {"/i0", "/i5"}},
                      StoredCase{
                          "short CheckParam, mount point without its zero",
                          [] {
                              Store(0, Entry("/i0", "X:", "T:I0"));
                              // A 4-byte CheckParam with no zero, and a MountPointName stored
                              // without its zero, must still load.
                              ASSERT_EQ(EntryKey(0).SetValue("CheckParam", reg::kBinary, "T:I0", 4), win32::kSuccess);
                              ASSERT_EQ(EntryKey(0).SetValue("MountPointName", reg::kBinary, "X:", 2), win32::kSuccess);
                          },
                          {"/i0"}}),
    [](const ::testing::TestParamInfo<StoredCase>& info) { return "case" + std::to_string(info.index); });

// The short values from the last stored case read back as their plain text: "T:I0" and "X:".
TEST(AutoMountList, ShortValuesReadAsTheirText) {
    test::ScopedStateRoot root;
    Store(0, Entry("/i0", "X:", "T:I0"));
    ASSERT_EQ(EntryKey(0).SetValue("CheckParam", reg::kBinary, "T:I0", 4), win32::kSuccess);
    ASSERT_EQ(EntryKey(0).SetValue("MountPointName", reg::kBinary, "X:", 2), win32::kSuccess);
    AutoMountList list;
    list.Load();
    AutoMountEntry entry;
    ASSERT_TRUE(list.Get(0, entry));
    EXPECT_EQ(entry.CheckParamText(), "T:I0");
    EXPECT_EQ(entry.MountPointName, "X:");
}

// Indexes shift after each Remove. Removing 0 drops /i0, then 1 drops /i2, then 2 drops /i4,
// leaving /i1 and /i3. A second Remove(2) on the two-entry list fails, and Save deletes subkeys 2
// to 4.
TEST(AutoMountList, SavingTwoOverFiveDeletesTheRest) {
    test::ScopedStateRoot root;
    for (uint32_t n = 0; n < 5; ++n)
        Store(n, Entry("/i" + std::to_string(n), "/m" + std::to_string(n), "T:" + std::to_string(n)));
    AutoMountList list;
    list.Load();
    ASSERT_TRUE(list.Remove(0));
    ASSERT_TRUE(list.Remove(1));
    ASSERT_TRUE(list.Remove(2));
    EXPECT_FALSE(list.Remove(2));
    ASSERT_EQ(list.Save(), win32::kSuccess);
    for (uint32_t n = 0; n < 5; ++n) EXPECT_EQ(SubkeyExists(n), n < 2) << n;
    AutoMountList again;
    again.Load();
    EXPECT_EQ(Files(again), (std::vector<std::string>{"/i1", "/i3"}));
}

// Each row is added to a fresh copy of a list holding /a, X:, T:I1. The first row repeats all
// three fields yet reports the check sum, so that comparison is made before the file name. A
// refused Add leaves the copy at one entry; an accepted one makes two.
TEST(AutoMountList, AddRefusesDuplicatesWithItsTexts) {
    AutoMountList list;
    ASSERT_EQ(list.Add(Entry("/a", "X:", "T:I1")), nullptr);
    struct Row {
        AutoMountEntry entry;
        const char* text;
    };
    const Row rows[] = {
        {Entry("/a", "X:", "T:I1"), "Automount: Check sum failed"},
        {Entry("/b", "Y:", "T:I1"), "Automount: Check sum failed"},
        {Entry("/a", "Y:", "T:I2"), "Automount: Filename exists"},
        {Entry("/b", "X:", "T:I2"), "Automount: Mount point exists"},
        {Entry("/A", "x:", "t:I1"), nullptr},  // every comparison keeps case
    };
    for (const Row& row : rows) {
        AutoMountList copy = list;
        const char* text = copy.Add(row.entry);
        if (row.text == nullptr) {
            EXPECT_EQ(text, nullptr);
            EXPECT_EQ(copy.Size(), 2U);
        } else {
            ASSERT_NE(text, nullptr);
            EXPECT_STREQ(text, row.text);
            EXPECT_EQ(copy.Size(), 1U);
        }
    }
}

// Get and Set fail on an empty list. Set on an existing index replaces the whole entry.
TEST(AutoMountList, GetAndSetRefuseIndexesOutsideTheList) {
    AutoMountList list;
    AutoMountEntry entry;
    EXPECT_FALSE(list.Get(0, entry));
    EXPECT_FALSE(list.Set(0, entry));
    ASSERT_EQ(list.Add(Entry("/a", "X:", "T:I1")), nullptr);
    EXPECT_TRUE(list.Set(0, Entry("/b", "Y:", "T:I2")));
    ASSERT_TRUE(list.Get(0, entry));
    EXPECT_EQ(entry.File, "/b");
}

// 63 characters fit and 64 are refused, with the old text kept. A buffer filled with no zero still
// reads as 63 characters at most.
TEST(AutoMountEntry, CheckParamHoldsAtMost63Characters) {
    AutoMountEntry entry;
    EXPECT_TRUE(entry.SetCheckParamText(std::string(63, 'a')));
    EXPECT_EQ(entry.CheckParamText(), std::string(63, 'a'));
    EXPECT_FALSE(entry.SetCheckParamText(std::string(64, 'b')));
    EXPECT_EQ(entry.CheckParamText(), std::string(63, 'a'));
    entry.CheckParam.fill('c');  // stored without a zero: still 63 at most
    EXPECT_EQ(entry.CheckParamText(), std::string(63, 'c'));
}

// Needs root to run as another user. Load and Add work for that user, but Save must return
// kAccessDenied. The return codes 1 to 3 tell which step failed, and a final load shows the hive
// still holds only /i0.
TEST(AutoMountList, SaveReportsAUserWhoMayNotWriteTheMachineHive) {
    if (::geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
    test::ScopedStateRoot root;
    Store(0, Entry("/i0", "X:", "T:I0"));
    // Mode 0755 lets other users read and enter the state root but not write to it.
    ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
    const int result = cvdrv::testing::AsUser(cvdrv::testing::kNobody, [] {
        AutoMountList list;
        list.Load();
        if (list.Size() != 1) return 1;
        if (list.Add(Entry("/i1", "Y:", "T:I1")) != nullptr) return 2;
        return list.Save() == win32::kAccessDenied ? 0 : 3;
    });
    EXPECT_EQ(result, 0);
    AutoMountList after;
    after.Load();
    EXPECT_EQ(Files(after), std::vector<std::string>{"/i0"});
}

// Slots below 64 map to 'C' + slot, so 0 is 'C' and 23 is 'Z'. Slot 64 and above give '@'.
TEST(SlotToLetter, LettersBelow64) {
    EXPECT_EQ(SlotToLetter(0), 'C');
    EXPECT_EQ(SlotToLetter(23), 'Z');
    EXPECT_EQ(SlotToLetter(63), static_cast<char>('C' + 63));
    EXPECT_EQ(SlotToLetter(64), '@');
    EXPECT_EQ(SlotToLetter(200), '@');
}

TEST(IsReadableImageFile, RefusesWhatCannotBeAnImage) {
    test::ScopedStateRoot root;
    const std::filesystem::path& folder = root.path();
    const std::filesystem::path good = folder / "good.grd";
    // The good file holds 16 bytes; the short one holds 3.
    std::ofstream(good) << "0123456789abcdef";
    const std::filesystem::path shortFile = folder / "short.grd";
    std::ofstream(shortFile) << "012";
    const std::filesystem::path fifo = folder / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_TRUE(IsReadableImageFile(good.string()));
    EXPECT_FALSE(IsReadableImageFile(shortFile.string()));
    EXPECT_FALSE(IsReadableImageFile(folder.string()));
    EXPECT_FALSE(IsReadableImageFile(fifo.string()));  // and does not block
    EXPECT_FALSE(IsReadableImageFile((folder / "missing").string()));
    EXPECT_FALSE(IsReadableImageFile(""));
    EXPECT_FALSE(IsReadableImageFile("/dev/null"));
    // Held without sharing writes, as a mounted image is.
    files::File held;
    // Opened for writing while sharing only reads, the good file must then be refused.
    ASSERT_EQ(files::File::Open(good, files::kRead | files::kWrite, files::kShareRead,
                                files::Disposition::kOpenExisting, held),
              win32::kSuccess);
    EXPECT_FALSE(IsReadableImageFile(good.string()));
}

}  // namespace
}  // namespace cv::hub
