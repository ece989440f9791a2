// The image's record of what it held, as the mount service keeps it: damage
// made to the file while no disk of it is mounted fails the reads of what
// was lost at the next mount (and at every later one), and everything else
// reads as it was; the hole watch keeps watching however many ranges the disk
// writes.
#include <fcntl.h>
#include <sys/mount.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "cvguard/disk/image_watch.h"
#include "cvguard/disk/unit_bitmap.h"
#include "cvguard/service_logger.h"
#include "cvguard/tests/disk_server_fixture.h"

namespace cvguard::testing {
namespace {

constexpr uint64_t kVolumeSize = 256 * 1024;

// Reads [begin, end) of the file as the disk does (the file looked at first,
// as every transfer does) and asks the watch whether it was kept.
bool ReadKept(ImageWatch& watch, int fd, uint64_t begin, uint64_t end) {
    if (!watch.Intact(fd, false)) return false;
    Bytes data(size_t(end - begin));
    const ssize_t done = ::pread(fd, data.data(), data.size(), off_t(begin));
    return done >= 0 && watch.Kept(fd, data.data(), begin, begin + uint64_t(done), end);
}

size_t Count(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

class ImageRecord : public DiskServerTest {
protected:
    void SetUp() override { ServiceLogger().Init(Path("cvguard.log").string()); }
    void TearDown() override { ServiceLogger().Disable(); }
    std::string Log() const {
        std::ifstream in(Path("cvguard.log"));
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
};

TEST_F(ImageRecord, DamageMadeWhileNoDiskIsMountedFailsReadsOfWhatWasLost) {
    const Bytes written = Pattern(131072, 7);
    enum class Damage { kCut, kCutAndGrownAgain, kHoleInWrittenData, kHoleWhereNothingWasWritten };
    struct Case {
        Damage damage;
        uint64_t lost;       // a disk offset whose 4 KiB are lost (0: none)
        uint64_t untouched;  // one that reads as before
    };
    for (const Case& c :
         {Case{Damage::kCut, 65536, 0}, Case{Damage::kCut, 196608, 61440},
          Case{Damage::kCutAndGrownAgain, 65536, 196608}, Case{Damage::kHoleInWrittenData, 36864, 53248},
          Case{Damage::kHoleWhereNothingWasWritten, 0, 200704}}) {
        SCOPED_TRACE(int(c.damage));
        MakeImage(Path("a.img"), "pw", kVolumeSize, kVolumeSize);
        const uint64_t size = std::filesystem::file_size(Path("a.img"));
        const uint64_t header = size - kVolumeSize;
        uint64_t handle = 0;
        ASSERT_EQ(Mount(Path("a.img"), "pw", false, handle), 0u);
        ASSERT_TRUE(Write(handle, 0, written));
        Bytes before(kVolumeSize);
        ASSERT_TRUE(Read(handle, 0, before));
        ASSERT_EQ(UnmountFunc(server_, handle), 0u);
        const size_t logged = Count(Log(), "while no disk of it was mounted");

        switch (c.damage) {
            case Damage::kCut: std::filesystem::resize_file(Path("a.img"), header + 65536); break;
            case Damage::kCutAndGrownAgain:
                std::filesystem::resize_file(Path("a.img"), header + 65536);
                std::filesystem::resize_file(Path("a.img"), size);
                break;
            case Damage::kHoleInWrittenData:
                if (!PunchFile(Path("a.img"), RoundUpToBlock(header + 32768), 16384)) GTEST_SKIP() << "no holes here";
                break;
            case Damage::kHoleWhereNothingWasWritten:
                if (!PunchFile(Path("a.img"), RoundUpToBlock(header + 196608), 16384)) GTEST_SKIP() << "no holes here";
                break;
        }
        // The damage is found at every mount, not only the first after it;
        // a disk that lost data mounts read-only only.
        for (int mount = 0; mount < 2; ++mount) {
            if (c.lost != 0) {
                EXPECT_EQ(Mount(Path("a.img"), "pw", false, handle), cvdrv::KDISK_IMAGE_DAMAGED) << "mount " << mount;
            }
            ASSERT_EQ(Mount(Path("a.img"), "pw", c.lost != 0, handle), 0u);
            Bytes back(4096);
            if (c.lost != 0) {
                EXPECT_FALSE(Read(handle, c.lost, back)) << "mount " << mount;
            }
            ASSERT_TRUE(Read(handle, c.untouched, back)) << "mount " << mount;
            EXPECT_EQ(back, Bytes(before.begin() + c.untouched, before.begin() + c.untouched + 4096));
            ASSERT_EQ(UnmountFunc(server_, handle), 0u);
        }
        EXPECT_EQ(Count(Log(), "while no disk of it was mounted"), logged + (c.lost != 0 ? 4 : 0));
    }
}

// Past 65,536 separate written ranges (512 bytes every 8 KiB, as random
// writes leave them) a hole punched under the mounted disk is still found.
// The watch alone: that many direct writes of a sparse file take minutes.
TEST_F(ImageRecord, TheHoleWatchKeepsWatchingPastManyWrittenRanges) {
    constexpr uint64_t kRanges = 65536 + 64, kStride = 8192;
    const int fd = ::open(Path("a.img").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t(kRanges * kStride)), 0);
    ImageWatch watch;
    watch.Start(fd, cv::UniqueFd(), kRanges * kStride, true);
    const uint64_t victim = (kRanges - 7) * kStride;
    for (uint64_t range = 0; range < kRanges; ++range) {
        if (range * kStride == victim || range * kStride == victim + kStride) {
            const Bytes sector = Pattern(512, 3);
            ASSERT_EQ(::pwrite(fd, sector.data(), sector.size(), off_t(range * kStride)), 512);
        }
        watch.Written(range * kStride, range * kStride + 512);
    }
    EXPECT_TRUE(ReadKept(watch, fd, victim, victim + 512));
    const bool punched = PunchFile(Path("a.img"), victim, kBlock);
    EXPECT_TRUE(!punched || !ReadKept(watch, fd, victim, victim + 512));
    EXPECT_TRUE(ReadKept(watch, fd, victim + kStride, victim + kStride + 512));
    EXPECT_TRUE(ReadKept(watch, fd, victim + kStride + 4096, victim + kStride + 8192)) << "never written";
    ::close(fd);
    if (!punched) GTEST_SKIP() << "no holes here";
}

// The watch asks the file system for holes only where a read meets zeros in
// a unit that held data: a hole anywhere in a long read is found, zeros the
// file holds as data and zeros where it never held any are not taken for one.
TEST_F(ImageRecord, AHoleAnywhereInAReadIsFoundAndStoredZerosAreNot) {
    constexpr uint64_t kUnits = 32, kRead = kUnits * kBlock;
    struct Case {
        const char* name;
        uint64_t punched;  // the unit punched out of the written data (kUnits: none)
        uint64_t zeroed;   // a written unit whose bytes are zeros (kUnits: none)
        uint64_t unheld;   // a unit the file never held (kUnits: none)
        bool kept;
    };
    for (const Case& c :
         {Case{"hole in the first unit", 0, kUnits, kUnits, false},
          Case{"hole in the last unit", kUnits - 1, kUnits, kUnits, false},
          Case{"hole in the middle", 13, kUnits, kUnits, false}, Case{"zeros stored as data", kUnits, 7, kUnits, true},
          Case{"zeros never held", kUnits, kUnits, 20, true}}) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(Path("a.img"));
        const int fd = ::open(Path("a.img").c_str(), O_RDWR | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, off_t(kRead)), 0);
        for (uint64_t unit = 0; unit < kUnits; ++unit) {
            if (unit == c.unheld) continue;
            const Bytes data = unit == c.zeroed ? Bytes(kBlock, 0) : Pattern(kBlock, int(unit));
            ASSERT_EQ(::pwrite(fd, data.data(), data.size(), off_t(unit * kBlock)), ssize_t(kBlock));
        }
        ImageWatch watch;
        watch.Start(fd, cv::UniqueFd(), kRead, true);
        const bool punched = c.punched == kUnits || PunchFile(Path("a.img"), c.punched * kBlock, kBlock);
        if (punched) {
            EXPECT_EQ(ReadKept(watch, fd, 0, kRead), c.kept);
        }
        ::close(fd);
        if (!punched) GTEST_SKIP() << "no holes here";
    }
}

// A new sparse image whose data area is one hole up to an end that does not
// fall on a unit: the hole is what it never held, up to the end.
TEST_F(ImageRecord, AHoleUpToAnEndInsideAUnitIsNeverHeld) {
    constexpr uint64_t kSize = 5 * kBlock + 1536;
    const int fd = ::open(Path("a.img").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    const Bytes header = Pattern(1024, 1);
    ASSERT_EQ(::pwrite(fd, header.data(), header.size(), 0), ssize_t(header.size()));
    ASSERT_EQ(::ftruncate(fd, off_t(kSize)), 0);
    ImageWatch watch;
    watch.Start(fd, cv::UniqueFd(), kSize, true);
    EXPECT_TRUE(ReadKept(watch, fd, 4 * kBlock + 512, kSize));
    EXPECT_TRUE(ReadKept(watch, fd, kBlock, kSize));
    ::close(fd);
}

// An image cut inside the part of its header every key needs holds no disk:
// it is no image any more, which its mount says (not a wrong key), however
// it is mounted.
TEST_F(ImageRecord, AnImageCutInsideItsHeaderIsNoImage) {
    MakeImage(Path("a.img"), "pw", kVolumeSize, kVolumeSize);
    const uint64_t header = std::filesystem::file_size(Path("a.img")) - kVolumeSize;
    for (const uint64_t kept : {header / 2, uint64_t{64}, uint64_t{63}, uint64_t{0}}) {
        std::filesystem::resize_file(Path("a.img"), kept);
        uint64_t handle = 0;
        EXPECT_EQ(Mount(Path("a.img"), "pw", false, handle), cvdrv::KDISK_HEADER_CUT) << kept;
        EXPECT_EQ(Mount(Path("a.img"), "pw", true, handle), cvdrv::KDISK_HEADER_CUT) << kept;
    }
}

// A sparse image of 4 GiB: the attribute's units are 256 KiB there, so the
// small files written into it fill none of them whole. The record file
// beside the image guards every block a disk wrote into.
TEST_F(ImageRecord, DamageToPartlyWrittenUnitsOfALargeSparseImageIsFound) {
    constexpr uint64_t kLarge = uint64_t{4} << 30;
    constexpr uint64_t kFileBytes = 20480;
    enum class Damage { kHoleInEachFile, kHoleBesideTheFiles, kCutInTheMiddle, kCutAtTheLastSector };
    struct Written {
        uint64_t offset;
        Bytes data;
    };
    std::vector<Written> files;
    for (uint64_t i = 0; i < 12; ++i)
        files.push_back({i * (300 << 20) + 8192 + 1024 * i, Pattern(kFileBytes, uint8_t(i))});
    files.push_back({kLarge - 512, Pattern(512, 99)});
    // Whether the damage took some of the file that starts at `offset`.
    const auto lostFrom = [&](Damage damage, uint64_t offset) {
        switch (damage) {
            case Damage::kHoleInEachFile: return offset != kLarge - 512;
            case Damage::kHoleBesideTheFiles: return false;
            case Damage::kCutInTheMiddle: return offset >= kLarge / 2;
            case Damage::kCutAtTheLastSector: return offset == kLarge - 512;
        }
        return false;
    };
    for (const Damage damage :
         {Damage::kHoleInEachFile, Damage::kHoleBesideTheFiles, Damage::kCutInTheMiddle, Damage::kCutAtTheLastSector}) {
        SCOPED_TRACE(int(damage));
        std::filesystem::remove(Path("big.img.held"));
        std::filesystem::remove(Path("big.img"));
        MakeImage(Path("big.img"), "pw", kLarge, 0);
        const uint64_t header = std::filesystem::file_size(Path("big.img"));
        std::filesystem::resize_file(Path("big.img"), header + kLarge);
        uint64_t handle = 0;
        ASSERT_EQ(Mount(Path("big.img"), "pw", false, handle), 0u);
        for (const Written& file : files) ASSERT_TRUE(Write(handle, file.offset, file.data));
        ASSERT_EQ(UnmountFunc(server_, handle), 0u);
        ASSERT_TRUE(std::filesystem::exists(Path("big.img.held")));

        bool punched = true;
        for (const Written& file : files) {
            if (damage == Damage::kHoleInEachFile && lostFrom(damage, file.offset)) {
                punched = punched && PunchFile(Path("big.img"), RoundUpToBlock(header + file.offset + 4096), kBlock);
            } else if (damage == Damage::kHoleBesideTheFiles && file.offset < kLarge - 512) {
                punched = punched && PunchFile(Path("big.img"), RoundUpToBlock(header + file.offset + 65536), kBlock);
            }
        }
        if (!punched) GTEST_SKIP() << "no holes here";
        if (damage == Damage::kCutInTheMiddle) std::filesystem::resize_file(Path("big.img"), header + kLarge / 2);
        if (damage == Damage::kCutAtTheLastSector) std::filesystem::resize_file(Path("big.img"), header + kLarge - 512);

        const bool lost = damage != Damage::kHoleBesideTheFiles;
        EXPECT_EQ(Mount(Path("big.img"), "pw", false, handle), lost ? cvdrv::KDISK_IMAGE_DAMAGED : 0u);
        if (lost) {
            ASSERT_EQ(Mount(Path("big.img"), "pw", true, handle), 0u);
        }
        for (const Written& file : files) {
            Bytes back(file.data.size());
            if (lostFrom(damage, file.offset)) {
                EXPECT_FALSE(Read(handle, file.offset, back)) << file.offset;
            } else {
                ASSERT_TRUE(Read(handle, file.offset, back)) << file.offset;
                EXPECT_EQ(back, file.data) << file.offset;
            }
        }
        ASSERT_EQ(UnmountFunc(server_, handle), 0u);
    }
}

// A file of another user at the record file's name (a shared sticky folder)
// is neither read nor written, and does not stop the mount.
TEST_F(ImageRecord, ARecordFileOfAnotherUserIsNotUsed) {
    if (::geteuid() != 0) GTEST_SKIP() << "making a file of another user needs root";
    constexpr uint64_t kLarge = uint64_t{1} << 30;
    MakeImage(Path("big.img"), "pw", kLarge, 0);
    std::filesystem::resize_file(Path("big.img"), std::filesystem::file_size(Path("big.img")) + kLarge);
    const Bytes planted = Pattern(100, 5);
    WriteFile(Path("big.img.held"), planted);
    ASSERT_EQ(::chown(Path("big.img.held").c_str(), 4242, 4242), 0);
    uint64_t handle = 0;
    ASSERT_EQ(Mount(Path("big.img"), "pw", false, handle), 0u);
    ASSERT_TRUE(Write(handle, 8192, Pattern(20480, 1)));
    ASSERT_EQ(UnmountFunc(server_, handle), 0u);
    EXPECT_EQ(ReadFile(Path("big.img.held")), planted);
    EXPECT_NE(Log().find("is not its owner's"), std::string::npos);
}

// No room beside the image for its records: a writable mount is refused
// with its own status (a read-only one goes on), until room is freed.
TEST_F(ImageRecord, AFullDiskBesideTheImageRefusesWritableMountsOnly) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    const std::filesystem::path small = Path("small");
    std::filesystem::create_directory(small);
    if (::mount("cv-small", small.c_str(), "tmpfs", 0, "size=256k,mode=0700") != 0) GTEST_SKIP() << "no tmpfs";
    struct Unmount {
        std::filesystem::path folder;
        ~Unmount() { ::umount2(folder.c_str(), MNT_DETACH); }
    } unmount{small};
    constexpr uint64_t kLarge = uint64_t{1} << 30;
    MakeImage(small / "big.img", "pw", kLarge, 0);
    std::filesystem::resize_file(small / "big.img", std::filesystem::file_size(small / "big.img") + kLarge);
    {
        std::ofstream filler(small / "filler", std::ios::binary);
        const std::string block(4096, 'f');
        while (filler.write(block.data(), std::streamsize(block.size())) && filler.flush()) {
        }
    }
    uint64_t handle = 0;
    EXPECT_EQ(Mount(small / "big.img", "pw", false, handle), cvdrv::KDISK_NO_ROOM_FOR_RECORD);
    ASSERT_EQ(Mount(small / "big.img", "pw", true, handle), 0u);
    ASSERT_EQ(UnmountFunc(server_, handle), 0u);
    std::filesystem::remove(small / "filler");
    ASSERT_EQ(Mount(small / "big.img", "pw", false, handle), 0u);
    ASSERT_EQ(UnmountFunc(server_, handle), 0u);
}

TEST(UnitBitmap, RangesAcrossWordsAreSetAndFound) {
    UnitBitmap bits;
    ASSERT_TRUE(bits.Reset(300));
    bits.SetRange(60, 130);
    EXPECT_TRUE(bits.Set(200));
    EXPECT_FALSE(bits.Set(200));
    EXPECT_FALSE(bits.Set(300)) << "past the end";
    struct Case {
        uint64_t first, last;
        bool any, all;
    };
    for (const Case& c : {Case{0, 60, false, false}, Case{59, 61, true, false}, Case{60, 130, true, true},
                          Case{64, 128, true, true}, Case{129, 131, true, false}, Case{130, 200, false, false},
                          Case{199, 201, true, false}, Case{200, 201, true, true}, Case{201, 400, false, false}}) {
        EXPECT_EQ(bits.AnyIn(c.first, c.last), c.any) << c.first << ".." << c.last;
        EXPECT_EQ(bits.AllIn(c.first, c.last), c.all) << c.first << ".." << c.last;
    }
}

}  // namespace
}  // namespace cvguard::testing
