// Discards and zeroings of a mounted image's disk: what they leave in the
// image file (holes where whole sectors were zeroed, the sector cipher's
// encryption of zeros at the ends), what reads back before and after a
// remount, and the image's records, which never name a unit a requested hole
// took, so a hole made by damage beside it still fails its reads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/falloc.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "cvguard/tests/disk_server_fixture.h"
#include "volume/heldrecord/image_loss.h"

namespace cvguard::testing {
namespace {

constexpr uint64_t kVolume = 1 << 20;
constexpr uint64_t kSector = 512;

uint64_t LostBytes(const std::filesystem::path& path) {
    const auto loss = cv::volume::FindImageLossAt(path.c_str());
    return loss ? loss->bytes : UINT64_MAX;
}

class ZeroedSectors : public DiskServerTest {
protected:
    uint32_t Zero(uint64_t handle, uint64_t offset, uint64_t length) {
        return ZeroDiskData(*Disk(handle), offset, length, scratch_.data());
    }
    // A short image (the data area's second half not in the file) whose
    // first `written` bytes were written through a disk of it, mounted again.
    uint64_t MountWrittenImage(const std::filesystem::path& image, uint64_t written) {
        MakeImage(image, "pw", kVolume, kVolume / 2);
        uint64_t handle = 0;
        EXPECT_EQ(Mount(image, "pw", false, handle), 0u);
        EXPECT_TRUE(Write(handle, 0, Pattern(written, 3)));
        return handle;
    }
};

// Zeroings at the disk's edges, across a chunk, inside sectors, past the end
// of an image cut short, and one written again afterwards: every sector
// reads as the model says, before and after a remount, and the file holds
// zeros (holes) where whole sectors were zeroed and what the sector cipher
// makes of the model everywhere else.
TEST_F(ZeroedSectors, ZeroedRangesReadAsZerosAndLeaveHolesInTheImage) {
    const auto image = Path("zeroed.img");
    uint64_t handle = MountWrittenImage(image, kVolume / 2);
    const uint32_t dataOffset = Disk(handle)->dataOffset;
    Bytes model = Pattern(kVolume / 2, 3);
    model.resize(kVolume, 0);
    // Sectors the file holds as zeros: past its end, and zeroed whole.
    std::vector<bool> hole(kVolume / kSector, false);
    std::fill(hole.begin() + kVolume / 2 / kSector, hole.end(), true);
    struct Case {
        const char* name;
        uint64_t offset;
        uint64_t length;
    };
    const Case cases[] = {
        {"first sectors", 0, 65536},
        {"last sectors", kVolume - 65536, 65536},
        {"across a chunk", 131072 - 4096 - 512, 131072 + 1536},
        {"both ends inside sectors", 300 * kSector + 7, 40 * 1024 + 100},
        {"inside one sector", 600 * kSector + 10, 200},
        {"across the image file's end", kVolume / 2 - 65536, 131072},
        {"zeroed, then written again", 400 * 1024, 65536},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Zero(handle, c.offset, c.length), 0u) << c.name;
        std::fill_n(model.begin() + long(c.offset), c.length, 0);
        // Sectors covered whole become holes; those at the ends covered in part hold encrypted zeros.
        for (uint64_t s = c.offset / kSector; s * kSector < c.offset + c.length; ++s) {
            hole[s] = s * kSector >= c.offset && (s + 1) * kSector <= c.offset + c.length;
        }
    }
    const Bytes again = Pattern(8192, 9);
    ASSERT_TRUE(Write(handle, 416 * 1024, again));
    std::copy(again.begin(), again.end(), model.begin() + 416 * 1024);
    std::fill_n(hole.begin() + 416 * 1024 / kSector, again.size() / kSector, false);

    for (int mount = 0; mount < 2; ++mount) {
        Bytes back(kVolume);
        ASSERT_TRUE(Read(handle, 0, back)) << "mount " << mount;
        EXPECT_EQ(back, model) << "mount " << mount;
        ASSERT_EQ(UnmountFunc(server_, handle), 0u);
        ASSERT_EQ(Mount(image, "pw", false, handle), 0u) << "no loss is found where the disk asked for zeros";
    }
    Bytes file = ReadFile(image);
    file.resize(dataOffset + kVolume, 0);
    for (uint64_t s = 0; s < kVolume / kSector; ++s) {
        Bytes expected(kSector, 0);
        if (!hole[s]) {
            std::copy_n(model.begin() + long(s * kSector), kSector, expected.begin());
            const CipherPool::Lease cipher(Disk(handle)->ciphers);
            ASSERT_EQ(Image_EncryptSectors(cipher.get(), expected.data(), 1, uint32_t(s)), 0);
        }
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), file.begin() + long(dataOffset + s * kSector)))
            << "sector " << s;
    }
    const int fd = ::open(image.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::lseek(fd, off_t(RoundUpToBlock(dataOffset)), SEEK_HOLE), off_t(RoundUpToBlock(dataOffset)))
        << "a hole, no zeros";
    ::close(fd);
    EXPECT_EQ(UnmountFunc(server_, handle), 0u);
}

// An image allocated in full keeps its allocation (its storage shows no map
// of the sectors in use): the disk leaves zeroing to its caller.
TEST_F(ZeroedSectors, AnImageAllocatedInFullMakesNoHoles) {
    const auto image = Path("full.img");
    MakeImage(image, "pw", kVolume, kVolume);
    uint64_t handle = 0;
    ASSERT_EQ(Mount(image, "pw", false, handle), 0u);
    const Bytes data = Pattern(65536, 5);
    ASSERT_TRUE(Write(handle, 0, data));
    EXPECT_EQ(Zero(handle, 0, 65536), cvdrv::KDISK_REPLY_NOT_SUPPORTED);
    Bytes back(data.size());
    ASSERT_TRUE(Read(handle, 0, back));
    EXPECT_EQ(back, data);
    EXPECT_EQ(UnmountFunc(server_, handle), 0u);
}

// A requested hole reads as zeros; a hole made by damage in a written unit
// beside it is still lost, and the disk mounts read-only only.
TEST_F(ZeroedSectors, AHoleMadeByDamageBesideARequestedOneStillFailsReads) {
    const auto image = Path("damaged.img");
    uint64_t handle = MountWrittenImage(image, 262144);
    const uint64_t header = Disk(handle)->dataOffset;
    ASSERT_EQ(Zero(handle, 65536, 65536), 0u);
    ASSERT_EQ(UnmountFunc(server_, handle), 0u);
    if (!PunchFile(image, RoundUpToBlock(header + 131072), 16384)) GTEST_SKIP() << "no holes here";

    EXPECT_EQ(Mount(image, "pw", false, handle), cvdrv::KDISK_IMAGE_DAMAGED);
    ASSERT_EQ(Mount(image, "pw", true, handle), 0u);
    Bytes back(4096);
    ASSERT_TRUE(Read(handle, 65536, back));
    EXPECT_EQ(back, Bytes(4096, 0));
    EXPECT_FALSE(Read(handle, RoundUpToBlock(header + 131072) - header + 4096, back));
    ASSERT_TRUE(Read(handle, 0, back));
    EXPECT_EQ(back, Pattern(4096, 3));
    EXPECT_EQ(UnmountFunc(server_, handle), 0u);
}

// The records stop naming a unit before the hole can take it: a crash right
// after the punch, or a record taken before the punch and written after it
// (a flush's), leaves no record that names the hole as lost data.
TEST_F(ZeroedSectors, TheRecordsNeverNameARequestedHole) {
    const auto image = Path("records.img");
    uint64_t handle = MountWrittenImage(image, 262144);
    ASSERT_EQ(UnmountFunc(server_, handle), 0u);
    ASSERT_EQ(Mount(image, "pw", false, handle), 0u);
    const uint64_t header = Disk(handle)->dataOffset;
    ASSERT_EQ(LostBytes(image), 0u);

    // The punch as the service makes it, its records read as a crash leaves them.
    DiskInfo& disk = *Disk(handle);
    ASSERT_TRUE(disk.watch.ForgetBeforePunch(disk.file.fd(), header + 65536, header + 131072));
    if (!PunchFile(image, header + 65536, 65536)) GTEST_SKIP() << "no holes here";
    EXPECT_EQ(LostBytes(image), 0u);

    ASSERT_TRUE(Write(handle, 65536, Pattern(65536, 4)));
    const auto pending = disk.watch.RecordBeforeSync(true);
    ASSERT_TRUE(pending.has_value());
    ASSERT_EQ(Zero(handle, 65536, 65536), 0u);
    disk.watch.RecordAfterSync(disk.file.fd(), *pending);
    EXPECT_EQ(LostBytes(image), 0u);
    EXPECT_EQ(UnmountFunc(server_, handle), 0u);
}

}  // namespace
}  // namespace cvguard::testing
