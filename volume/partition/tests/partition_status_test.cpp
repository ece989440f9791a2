// A partition's state: by its start (ext4 and swap start with zeros, FAT
// with a boot sector, random bytes and zeros read as encrypted, an
// unreadable start is unknown, one the user may not open has no access), and
// by its progress file and journal as a table of good and damaged files; volume names compared by GUID; the size
// suffix of the list.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "platform/base/unique_fd.h"
#include "tests/support/as_user.h"
#include "tests/support/damage.h"
#include "tests/support/scoped_state_root.h"
#include "volume/algorithms/byte_size.h"
#include "volume/partition/partition_status.h"
#include "volume/partition/plain_probe.h"
#include "volume/partition/progress_file.h"
#include "volume/partition/state_folder.h"

namespace cv::volume::testing {
namespace {

namespace fs = std::filesystem;
using cv::testing::Bytes;

// 8 MiB is 16384 sectors of 512 bytes, the `total` that the table tests pass to GetDiskStatus.
constexpr uint64_t kVolumeBytes = 8 << 20;
const std::string kVolume = "\\\\?\\Volume{0b7f4fe9-6bb0-4c47-a3c0-3e6c3b3e0a11}\\";

// Replaces the whole file with `bytes`, so a short write leaves a volume shorter than a sector.
void WriteFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A sparse volume file of 8 MiB; `tool` makes its content ("" leaves zeros).
bool MakeVolume(const fs::path& path, const std::string& tool) {
    // Removing first and then resizing an empty file gives a sparse file of zeros, so no earlier
    // content survives.
    fs::remove(path);
    { std::ofstream out(path, std::ios::binary); }
    fs::resize_file(path, kVolumeBytes);
    if (tool.empty()) return true;
    // The sbin directories are added to PATH so mkfs tools are found for a non-root search path,
    // and output is silenced; success is judged only by the tool's exit status.
    const std::string command = "PATH=\"$PATH:/sbin:/usr/sbin\" " + tool + " '" + path.string() + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Gives each test a fresh state root with a "partitions" folder, opened as a directory descriptor
// for the GetDiskStatus overload that takes the folder.
class PartitionStatus : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(Folder());
        folder_.Reset(::open(Folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(folder_.valid());
    }
    fs::path Folder() const { return root_.path() / "partitions"; }
    fs::path Volume() const { return root_.path() / "volume"; }

    cv::test::ScopedStateRoot root_;
    UniqueFd folder_;
};

// An ext4, FAT or swap start reads as plain, while a start of zeros with no file system reads as
// encrypted.
TEST_F(PartitionStatus, TheStartTellsPlainFromEncrypted) {
    struct Row {
        const char* what;
        const char* tool;
        PartitionState expected;
    };
    const Row rows[] = {
        {"ext4 (starts with zeros)", "mkfs.ext4 -q -F", PARTST_NORMAL},
        {"FAT", "mkfs.vfat", PARTST_NORMAL},
        {"swap", "mkswap", PARTST_NORMAL},
        {"zeros", "", PARTST_ENCRYPTED},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A missing tool fails that row but lets the other rows run.
        if (!MakeVolume(Volume(), row.tool)) {
            ADD_FAILURE() << row.tool << " is missing (scripts/install-deps.sh installs it)";
            continue;
        }
        EXPECT_EQ(IsEncrypted(Volume()), row.expected);
    }
    // A fixed seed makes the 1 MiB of noise the same on every run.
    std::mt19937 random(7);
    Bytes noise(1 << 20);
    for (uint8_t& byte : noise) byte = uint8_t(random());
    WriteFile(Volume(), noise);
    EXPECT_EQ(IsEncrypted(Volume()), PARTST_ENCRYPTED) << "random bytes";
    Bytes boot(512, 0);
    // The 0xE9 first byte with the 0x55 0xAA signature at the sector's end is enough to read as a
    // plain boot sector.
    boot[0] = 0xE9, boot[510] = 0x55, boot[511] = 0xAA;
    WriteFile(Volume(), boot);
    EXPECT_EQ(IsEncrypted(Volume()), PARTST_NORMAL) << "a boot sector starting 0xE9";
    WriteFile(Volume(), Bytes(511, 0));
    // 511 bytes cannot fill one 512-byte sector, so the start is unreadable and the state is
    // unknown, as for a missing file.
    EXPECT_EQ(IsEncrypted(Volume()), PARTST_UNKNOWN) << "less than a sector";
    EXPECT_EQ(IsEncrypted(root_.path() / "missing"), PARTST_UNKNOWN);
}

// A volume of zeros reads as encrypted by its start, so each row shows only how the progress file
// and journal change that state and the reported count.
TEST_F(PartitionStatus, ProgressFilesAndJournalsAsATable) {
    ASSERT_TRUE(MakeVolume(Volume(), ""));  // zeros: encrypted by its start
    const uint64_t total = kVolumeBytes / 512;
    // Builds the raw bytes of a progress record with the given count and operation, as the state
    // code reads them from disk.
    auto record = [](uint32_t processed, uint32_t operation) {
        PartitionProgressFile file{};
        file.Processed = processed;
        file.Operation = operation;
        const auto* bytes = reinterpret_cast<const uint8_t*>(&file);
        return Bytes(bytes, bytes + sizeof file);
    };
    struct Row {
        const char* what;
        Bytes progress;  // empty: none
        bool journal;
        PartitionState expected;
        uint64_t processed;
    };
    // A count of 0 without a journal falls back to the start's state, but with a journal it is a
    // run in progress. A journal without an operation, a count without an operation, an unlisted
    // operation, a count past `total` or a record of the wrong size all give unknown.
    const Row rows[] = {
        {"no files", {}, false, PARTST_ENCRYPTED, 0},
        {"encrypting", record(1024, 1160), false, PARTST_ENCRYPTING, 1024},
        {"decrypting", record(1024, 1161), false, PARTST_DECRYPTING, 1024},
        {"re-encrypting", record(1024, 1162), false, PARTST_RECRYPTING, 1024},
        {"encrypting with a cut batch", record(1024, 1160), true, PARTST_ENCRYPTING, 1024},
        {"count 0 without a journal", record(0, 1160), false, PARTST_ENCRYPTED, 0},
        {"count 0 with a journal", record(0, 1160), true, PARTST_ENCRYPTING, 0},
        {"no operation", record(0, 0), false, PARTST_ENCRYPTED, 0},
        {"no operation with a journal", record(0, 0), true, PARTST_UNKNOWN, 0},
        {"a count without an operation", record(5, 0), false, PARTST_UNKNOWN, 0},
        {"operation 1337", record(1024, 1337), false, PARTST_UNKNOWN, 0},
        {"a count past the end", record(uint32_t(total + 1), 1160), false, PARTST_UNKNOWN, 0},
        {"0 bytes", Bytes(), false, PARTST_ENCRYPTED, 0},
        {"8 bytes", cv::testing::Truncate(8)(record(1024, 1160)), false, PARTST_UNKNOWN, 0},
        {"47 bytes", cv::testing::Truncate(47)(record(1024, 1160)), false, PARTST_UNKNOWN, 0},
        {"49 bytes", cv::testing::PadTo(49)(record(1024, 1160)), false, PARTST_UNKNOWN, 0},
        {"a journal alone", {}, true, PARTST_UNKNOWN, 0},
    };
    const fs::path progress = Folder() / "{0b7f4fe9-6bb0-4c47-a3c0-3e6c3b3e0a11}.bin";
    const fs::path journal = Folder() / "{0b7f4fe9-6bb0-4c47-a3c0-3e6c3b3e0a11}.jnl";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove(progress);
        fs::remove(journal);
        if (!row.progress.empty()) WriteFile(progress, row.progress);
        if (row.journal) WriteFile(journal, Bytes(80, 1));
        // 99 is a value GetDiskStatus must overwrite: each row expects its own count, 0 where the
        // state is not an operation in progress.
        uint64_t processed = 99;
        EXPECT_EQ(GetDiskStatus(folder_.get(), kVolume, Volume(), total, processed), row.expected);
        EXPECT_EQ(processed, row.processed);
    }
    fs::remove(progress);
    fs::remove(journal);
    // A folder in the progress file's place is unknown, not a missing file.
    fs::create_directory(progress);
    uint64_t processed = 0;
    EXPECT_EQ(GetDiskStatus(folder_.get(), kVolume, Volume(), total, processed), PARTST_UNKNOWN) << "a folder";
    fs::remove(progress);
    WriteFile(Folder() / "elsewhere", record(1024, 1160));
    // A link to a valid record is still unknown, so the state code reads the progress file only
    // when it is a regular file at that name.
    fs::create_symlink(Folder() / "elsewhere", progress);
    EXPECT_EQ(GetDiskStatus(folder_.get(), kVolume, Volume(), total, processed), PARTST_UNKNOWN) << "a link";
}

// A user who may not open the partition is told so, whatever its start or
// its state files hold; root, who may, sees the operation in progress.
TEST_F(PartitionStatus, APartitionTheUserMayNotOpenHasNoAccess) {
    if (::geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
    ASSERT_TRUE(MakeVolume(Volume(), "mkfs.ext4 -q -F"));
    ASSERT_EQ(::chmod(Volume().c_str(), 0600), 0);
    std::string why;
    ASSERT_EQ(MakePartitionStateFolder(why), 0u) << why;
    PartitionProgressFile record{};
    record.Processed = 1024;
    record.Operation = kPartitionEncrypt;
    const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
    WriteFile(PartitionStateFolderPath() / "{0b7f4fe9-6bb0-4c47-a3c0-3e6c3b3e0a11}.bin",
              Bytes(bytes, bytes + sizeof record));
    const uint64_t total = kVolumeBytes / 512;
    uint64_t processed = 0;
    // This overload finds the state files in the shared state folder, where the record was just
    // written.
    EXPECT_EQ(GetDiskStatus(kVolume, Volume(), total, processed), PARTST_ENCRYPTING) << "root";
    EXPECT_EQ(cvdrv::testing::AsUser(cvdrv::testing::kNobody,
                                     [&] {
                                         uint64_t count = 0;
                                         // The return codes 1 and 2 tell which of the two checks
                                         // failed; 0 means both reported no access.
                                         if (IsEncrypted(Volume()) != PARTST_NOACCESS) return 1;
                                         return GetDiskStatus(kVolume, Volume(), total, count) == PARTST_NOACCESS ? 0
                                                                                                                  : 2;
                                     }),
              0);
}

TEST(VolumeNames, SameGuidWhateverTheForm) {
    // The DOS form ends in a backslash and the NT form uses upper case; only the GUID between the
    // braces is compared, ignoring case.
    const std::string dos = "\\\\?\\Volume{0b7f4fe9-6bb0-4c47-a3c0-3e6c3b3e0a11}\\";
    const std::string nt = "\\??\\Volume{0B7F4FE9-6BB0-4C47-A3C0-3E6C3B3E0A11}";
    EXPECT_TRUE(IsSameVolumeGuid(dos, nt));
    EXPECT_TRUE(IsSameVolumeGuid(nt, nt));
    EXPECT_FALSE(IsSameVolumeGuid(dos, "\\??\\Volume{0b7f4fe9-6bb0-4c47-a3c0-3e6c3b3e0a12}"));
    // Cutting the NT name to 47 characters loses its closing brace, so it holds no whole GUID.
    EXPECT_FALSE(IsSameVolumeGuid(dos, nt.substr(0, 47))) << "47 characters";
    // Names with no Volume GUID never match, even when they are identical.
    EXPECT_FALSE(IsSameVolumeGuid("\\??\\/dev/loop3", "\\??\\/dev/loop3")) << "no volume name";
    // Codes without a name give the fixed unknown text.
    EXPECT_STREQ(PartitionOperationName(1163), "mount");
    EXPECT_STREQ(PartitionOperationName(1165), "Unknown operation!!!");
}

// Each step divides by 1024 and drops the remainder, so 1048575 bytes gives 1023 KB, not 1 MB. GB
// is the largest unit, so 5 << 40 bytes shows as 5120 GB.
TEST(SizeSuffix, UnitsByPowersOf1024) {
    const ByteUnits units{"bytes", "KB", "MB", "GB"};
    EXPECT_EQ(FormatSizeSuffix(1023, units), " (1023 bytes)");
    EXPECT_EQ(FormatSizeSuffix(1024, units), " (1 KB)");
    EXPECT_EQ(FormatSizeSuffix((1 << 20) - 1, units), " (1023 KB)");
    EXPECT_EQ(FormatSizeSuffix(uint64_t{1} << 30, units), " (1 GB)");
    EXPECT_EQ(FormatSizeSuffix(uint64_t{5} << 40, units), " (5120 GB)");
}

}  // namespace
}  // namespace cv::volume::testing
