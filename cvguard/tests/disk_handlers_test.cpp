// The disk handlers in process, without a driver: mounts of good and bad
// images, sector transfers through the cipher, the fence rule, partitions.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <string>

#include "cvguard/disk/backup_image.h"
#include "cvguard/disk/disk_api_server.h"
#include "cvguard/disk/disk_handlers.h"
#include "cvguard/disk/progress_file.h"
#include "volume/partition/progress_file.h"
#include "volume/partition/state_folder.h"
#include "cvguard/service_logger.h"
#include "cvguard/service_logging.h"
#include "cvguard/service_names.h"
#include "cvguard/tests/disk_server_fixture.h"
#include "cvguard/tests/partition_fixture.h"
#include "platform/base/last_error.h"
#include "tests/support/scoped_state_root.h"
#include "platform/base/win32_errors.h"
#include "platform/mountmgr/loop_device.h"
#include "platform/registry/registry.h"
#include "volume/image_crypt.h"
#include "volume/heldrecord/held_record.h"
#include "volume/image_log.h"

namespace cvguard::testing {
namespace {

using namespace cvdrv;

// The data area is 256 KiB, which is 512 sectors of 512 bytes. Tests use it both as the size of
// the volume and as the size of the data area MakeImage writes.
constexpr uint64_t kVolumeSize = 256 * 1024;

// DiskHandlers adds service-log capture to DiskServerTest. That base provides server_, scratch_
// and the Mount, Read, Write, Disk and Path helpers the tests below use.
class DiskHandlers : public DiskServerTest {
protected:
    // What the service's log holds after `action`, logging into a file of the test's root.
    std::string LoggedWhile(const std::function<void()>& action) {
        // The logging registry value is pointed at a file in the test root, and then
        // InitServiceLogging reads it. Both loggers are switched off after the action, so later
        // lines from this process do not land in the file. The file is read only after that.
        const auto log = Path("cvguard.log");
        cv::reg::Key logging;
        EXPECT_EQ(cv::reg::Key::Create(cv::reg::Hive::LocalMachine, kLoggingKeyPath, logging), 0u);
        EXPECT_EQ(logging.SetString(kServiceName, log.string()), 0u);
        InitServiceLogging();
        action();
        ServiceLogger().Disable();
        // Switching off only the service logger would not be enough: the engine's logger also
        // writes into this file, as TheVolumeEnginesLinesGoToTheServicesLog shows, and must be
        // reset too.
        cv::volume::ImageLogger().Init(false, "");
        std::ifstream in(log);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
};

// Disk handles are numbered from 1 in mount order. A handle that was unmounted, or 77, which was
// never issued, answers kUnknownDisk to both unmount and query.
TEST_F(DiskHandlers, HandlesCountFromOneAndQueryDescribesTheImage) {
    MakeImage(Path("a.img"), "pw", kVolumeSize, kVolumeSize);
    uint64_t first = 0, second = 0;
    ASSERT_EQ(Mount(Path("a.img"), "pw", true, first), 0u);
    // Two read-only mounts of the same file may coexist. Writable mounts are exclusive, as
    // AWritableImageIsMountedOnlyOnceWhateverThePath shows.
    ASSERT_EQ(Mount(Path("a.img"), "pw", true, second), 0u);  // two readers share the file
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(second, 2u);

    KDISK_DISK_INFO info{};
    ASSERT_EQ(QueryInfoFunc(server_, first, info), 0u);
    const Bytes file = ReadFile(Path("a.img"));
    EXPECT_EQ(info.VolumeSize, kVolumeSize);
    // The file is the header followed by a data area of kVolumeSize bytes, so the header is
    // whatever precedes that area. The query must return those exact bytes.
    EXPECT_EQ(info.HeaderLength, file.size() - kVolumeSize);
    EXPECT_EQ(0, std::memcmp(info.Header, file.data(), info.HeaderLength));
    EXPECT_EQ(0, std::memcmp(info.DataAlgorithm, &CVALGOPEN_GUID_AES, 16));

    EXPECT_EQ(UnmountFunc(server_, first), 0u);
    EXPECT_EQ(UnmountFunc(server_, first), kUnknownDisk);
    EXPECT_EQ(QueryInfoFunc(server_, first, info), kUnknownDisk);
    EXPECT_EQ(QueryInfoFunc(server_, 77, info), kUnknownDisk);
}

// The cases cover a transfer that is one page aligned at 0, a single aligned sector, a piece
// inside one sector, a long run that starts and ends mid-sector, the last sector, and 256 sectors
// at once. Each pattern is seeded with the low byte of its offset.
TEST_F(DiskHandlers, WritesAreStoredEncryptedAndReadBackAtAnyAlignment) {
    MakeImage(Path("a.img"), "pw", kVolumeSize, kVolumeSize);
    uint64_t handle = 0;
    ASSERT_EQ(Mount(Path("a.img"), "pw", false, handle), 0u);
    struct Case {
        uint64_t offset;
        size_t length;
    };
    for (const Case& c : {Case{0, 4096}, Case{512, 512}, Case{700, 100}, Case{1000, 70000},
                          Case{kVolumeSize - 512, 512}, Case{4096, 131072}}) {
        const Bytes data = Pattern(c.length, uint8_t(c.offset));
        ASSERT_TRUE(Write(handle, c.offset, data)) << c.offset;
        Bytes back(c.length);
        ASSERT_TRUE(Read(handle, c.offset, back)) << c.offset;
        EXPECT_EQ(back, data) << c.offset;
    }
    // A partial write keeps the rest of its sectors.
    Bytes before(1024), after(1024);
    ASSERT_TRUE(Read(handle, 0, before));
    ASSERT_TRUE(Write(handle, 100, Bytes(10, 0xAB)));
    ASSERT_TRUE(Read(handle, 0, after));
    std::fill(before.begin() + 100, before.begin() + 110, 0xAB);
    EXPECT_EQ(after, before);
    ASSERT_EQ(UnmountFunc(server_, handle), 0u);

    // No piece of the last plaintext written (at 4096) is in the file.
    const Bytes stored = ReadFile(Path("a.img"));
    const Bytes plain = Pattern(131072, uint8_t(4096));
    EXPECT_FALSE(Contains(stored, Bytes(plain.begin() + 5000, plain.begin() + 5064)));
    // And it reads back after a new mount.
    ASSERT_EQ(Mount(Path("a.img"), "pw", true, handle), 0u);
    Bytes back(512);
    ASSERT_TRUE(Read(handle, kVolumeSize - 512, back));
    EXPECT_EQ(back, Pattern(512, uint8_t(kVolumeSize - 512)));
}

// The reads are refused at the exact end of the volume, when straddling it by 256 bytes, and at an
// offset so near 2^64 that offset plus length overflows. That case must be refused rather than
// wrap to a small offset.
TEST_F(DiskHandlers, RequestsOutsideTheDiskAndWritesToReadOnlyDisksFail) {
    MakeImage(Path("a.img"), "pw", kVolumeSize, kVolumeSize);
    uint64_t handle = 0;
    ASSERT_EQ(Mount(Path("a.img"), "pw", true, handle), 0u);
    Bytes data(512);
    EXPECT_FALSE(Read(handle, kVolumeSize, data));
    EXPECT_FALSE(Read(handle, kVolumeSize - 256, data));
    EXPECT_FALSE(Read(handle, ~uint64_t{0} - 100, data));
    EXPECT_FALSE(Write(handle, 0, data));
    const Bytes file = ReadFile(Path("a.img"));
    // MakeImage filled the data area with zero bytes, so an all-zero tail proves the refused write
    // reached nothing.
    EXPECT_TRUE(std::all_of(file.end() - kVolumeSize, file.end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(DiskHandlers, AnImageWithoutDataAreaReadsZerosUntilWritten) {
    // A data-area length of 0 makes a file that holds only the header. Every sector beyond the end
    // of the file reads as zeros and not as zeros passed through the cipher.
    MakeImage(Path("a.img"), "pw", kVolumeSize, 0);
    const uintmax_t headerLength = std::filesystem::file_size(Path("a.img"));
    uint64_t handle = 0;
    ASSERT_EQ(Mount(Path("a.img"), "pw", false, handle), 0u);
    // The buffer starts filled with 0xFF, so zeros in it prove that the read itself produced them.
    Bytes data(8192, 0xFF);
    ASSERT_TRUE(Read(handle, 4096, data));
    EXPECT_EQ(data, Bytes(8192, 0));
    ASSERT_TRUE(Write(handle, 0, Pattern(1024, 5)));
    // Crossing the end of the file: the written sectors, then zeros.
    Bytes mixed(2048);
    ASSERT_TRUE(Read(handle, 0, mixed));
    EXPECT_EQ(Bytes(mixed.begin(), mixed.begin() + 1024), Pattern(1024, 5));
    EXPECT_EQ(Bytes(mixed.begin() + 1024, mixed.end()), Bytes(1024, 0));
    // The last sector extends the file to the whole volume.
    ASSERT_TRUE(Write(handle, kVolumeSize - 512, Pattern(512, 6)));
    EXPECT_EQ(std::filesystem::file_size(Path("a.img")), headerLength + kVolumeSize);
    Bytes last(512);
    ASSERT_TRUE(Read(handle, kVolumeSize - 512, last));
    EXPECT_EQ(last, Pattern(512, 6));
}

// The file of a written image without a record of what it held (an older
// one) cut short at several points: the sectors it still holds whole read
// back, the rest (a sector cut by the end included) reads as zeros, and a
// write into the cut sector starts from zeros.
TEST_F(DiskHandlers, AnImageFileShorterThanItsVolumeReadsZerosPastItsEnd) {
    // One 16 KiB pattern is written, then the file is cut to header plus `kept` bytes. Example
    // with kept 4196: whole is 4096, sectors 0..7 read back, and sector 8, cut 100 bytes in, reads
    // as zeros.
    const Bytes written = Pattern(16384, 9);
    struct Range {
        uint64_t offset;
        size_t length;
    };
    // The reads cover the whole written range, one sector at the boundary of kept 4096, a read
    // straddling 4096, a piece inside one sector, and the last 4 KiB.
    const Range reads[] = {{0, 16384}, {4096, 512}, {3584, 1024}, {4000, 700}, {12288, 4096}};
    // The kept lengths are nothing, exactly 8 sectors, 8 sectors plus part of a ninth, and one
    // byte short of 16 sectors, which gives whole 7680.
    for (const size_t kept : {size_t{0}, size_t{4096}, size_t{4096 + 100}, size_t{8192 - 1}}) {
        MakeImage(Path("a.img"), "pw", kVolumeSize, kVolumeSize);
        const uintmax_t headerLength = std::filesystem::file_size(Path("a.img")) - kVolumeSize;
        uint64_t handle = 0;
        ASSERT_EQ(Mount(Path("a.img"), "pw", false, handle), 0u);
        ASSERT_TRUE(Write(handle, 0, written));
        ASSERT_EQ(UnmountFunc(server_, handle), 0u);
        // Removing the held-record attribute makes the file one without a record of what it held,
        // which is the case this test covers. The file is shortened only after that.
        ASSERT_EQ(::removexattr(Path("a.img").c_str(), cv::volume::kHeldRecordName), 0);
        std::filesystem::resize_file(Path("a.img"), headerLength + kept);
        ASSERT_EQ(Mount(Path("a.img"), "pw", false, handle), 0u);
        const size_t whole = kept / 512 * 512;
        for (const Range& range : reads) {
            Bytes expected(range.length, 0);
            // The expected bytes are those of the written pattern below `whole`, and zero from
            // `whole` on, including any cut sector.
            for (size_t i = 0; i < range.length && range.offset + i < whole; ++i) {
                expected[i] = written[range.offset + i];
            }
            Bytes back(range.length, 0xFF);
            ASSERT_TRUE(Read(handle, range.offset, back)) << kept << " at " << range.offset;
            EXPECT_EQ(back, expected) << kept << " at " << range.offset;
        }
        // The write lands 50 bytes into the first sector that is not whole. The read-modify-write
        // must start from a zero sector, so only bytes 50..59 differ from zero afterwards.
        ASSERT_TRUE(Write(handle, whole + 50, Bytes(10, 0xAB)));
        Bytes sector(512), expected(512, 0);
        std::fill(expected.begin() + 50, expected.begin() + 60, 0xAB);
        ASSERT_TRUE(Read(handle, whole, sector));
        EXPECT_EQ(sector, expected) << kept;
        ASSERT_EQ(UnmountFunc(server_, handle), 0u);
    }
}

TEST_F(DiskHandlers, AFlushReachesTheImageFilesSyncAfterItsWrites) {
    MakeImage(Path("a.img"), "pw", kVolumeSize, kVolumeSize);
    uint64_t handle = 0, readOnly = 0;
    ASSERT_EQ(Mount(Path("a.img"), "pw", false, handle), 0u);
    const uintmax_t header = std::filesystem::file_size(Path("a.img")) - kVolumeSize;
    // WatchedFileCalls records the write and sync calls on this disk's file descriptor for as long
    // as it is in scope.
    WatchedFileCalls calls(Disk(handle)->file.fd());
    ASSERT_TRUE(Write(handle, 4096, Pattern(8192, 1)));
    EXPECT_EQ(FlushDiskFunc(server_, handle), 0u);
    // The 8 KiB write reaches the file as a single write at header plus 4096. The flush then adds
    // one sync. Example: a header of H bytes gives "write H+4096 8192" followed by "sync".
    EXPECT_EQ(WatchedFileCalls::Events(),
              (std::vector<std::string>{"write " + std::to_string(header + 4096) + " 8192", "sync"}));

    // Nothing to sync on a disk mounted read-only; no disk at all is refused.
    ASSERT_EQ(UnmountFunc(server_, handle), 0u);
    ASSERT_EQ(Mount(Path("a.img"), "pw", true, readOnly), 0u);
    // On a read-only disk the flush succeeds without a sync. An unknown handle makes the flush
    // answer invalid parameter, where unmount and query answer kUnknownDisk.
    const size_t before = WatchedFileCalls::Events().size();
    EXPECT_EQ(FlushDiskFunc(server_, readOnly), 0u);
    EXPECT_EQ(WatchedFileCalls::Events().size(), before);
    EXPECT_EQ(FlushDiskFunc(server_, 77), cvdrv::KDISK_REPLY_INVALID_PARAMETER);
}

TEST_F(DiskHandlers, AFullFileSystemBeneathTheImageIsReportedAsSuch) {
    MakeImage(Path("a.img"), "pw", kVolumeSize, kVolumeSize);
    uint64_t handle = 0;
    ASSERT_EQ(Mount(Path("a.img"), "pw", false, handle), 0u);
    WatchedFileCalls calls(Disk(handle)->file.fd());
    // While this is set, the watched file's writes fail as if the file system beneath were full.
    WatchedFileCalls::SetFull(true);
    const Bytes data = Pattern(4096, 2);
    // WriteDiskData is called directly with the fixture's scratch buffer, so the exact disk-full
    // reply can be seen. The flush also reports disk full while the condition lasts.
    EXPECT_EQ(WriteDiskData(*Disk(handle), 0, 4096, data.data(), scratch_.data()), cvdrv::KDISK_REPLY_DISK_FULL);
    EXPECT_EQ(FlushDiskFunc(server_, handle), cvdrv::KDISK_REPLY_DISK_FULL);
    WatchedFileCalls::SetFull(false);
    // Once space is back, the same disk takes writes again, so a full file system does not disable
    // the disk.
    EXPECT_TRUE(Write(handle, 0, data));
    // A write for a disk that is not mounted answers "invalid parameter".
    EXPECT_EQ(WriteStatus(server_, {&server_, nullptr, 77, 0, 4096, data.data()}),
              cvdrv::KDISK_REPLY_INVALID_PARAMETER);
}

// On media with 4,096-byte sectors the file is read and written in whole
// media sectors, whatever the request: a part of one is read, changed and
// written back. The header shares the first media sector with the data.
TEST_F(DiskHandlers, TransfersMoveWholeMediaSectors) {
    // The media sector size of 4096 is set on the mounted disk by hand. dataOffset is not a
    // multiple of it, so the first media sector holds both the end of the header and the start of
    // the data.
    constexpr uint32_t kMedia = 4096;
    MakeImage(Path("a.img"), "pw", kVolumeSize, kVolumeSize);
    uint64_t handle = 0;
    ASSERT_EQ(Mount(Path("a.img"), "pw", false, handle), 0u);
    Disk(handle)->mediaSectorSize = kMedia;
    ASSERT_NE(Disk(handle)->dataOffset % kMedia, 0u);
    WatchedFileCalls calls(Disk(handle)->file.fd());
    struct Case {
        uint64_t offset;
        size_t length;
    };
    // What the disk holds before: the image's zeros, deciphered.
    Bytes model(kVolumeSize);
    ASSERT_TRUE(Read(handle, 0, model));
    // Most cases start or end inside a media sector, so the handler must read that media sector,
    // merge the new bytes and write it back whole. The case at 4096 with length 131072 + 512 ends
    // 512 bytes into a media sector.
    for (const Case& c : {Case{512, 512}, Case{0, 512}, Case{700, 100}, Case{3000, 5000}, Case{4096, 131072 + 512},
                          Case{kVolumeSize - 512, 512}}) {
        const Bytes data = Pattern(c.length, uint8_t(c.offset / 7));
        ASSERT_TRUE(Write(handle, c.offset, data)) << c.offset;
        std::copy(data.begin(), data.end(), model.begin() + c.offset);
    }
    // This checks every recorded file call against kMedia, as the comment above the test
    // describes.
    ExpectWholeMediaSectors(WatchedFileCalls::Events(), kMedia);
    Bytes back(kVolumeSize);
    ASSERT_TRUE(Read(handle, 0, back));
    EXPECT_EQ(back, model);
    Bytes piece(1000);
    ASSERT_TRUE(Read(handle, 3333, piece));
    EXPECT_EQ(piece, Bytes(model.begin() + 3333, model.begin() + 4333));
    // The header came through the rewrites of the first media sector.
    ASSERT_EQ(UnmountFunc(server_, handle), 0u);
    // A read-only remount succeeds only if the header bytes that share the first media sector
    // survived the rewrites. It also confirms the data.
    ASSERT_EQ(Mount(Path("a.img"), "pw", true, handle), 0u);
    ASSERT_TRUE(Read(handle, 0, back));
    EXPECT_EQ(back, model);
}

// A sparse image: the sectors it never held read as zeros, not as zeros
// decrypted into garbage, until they are written.
TEST_F(DiskHandlers, ASparseImageReadsZerosWhereItNeverHeldData) {
    MakeImage(Path("a.img"), "pw", kVolumeSize, 0);
    // Growing the header-only file to its full size leaves a hole where the data area would be.
    // The file reads zeros there, and deciphering those zeros would give garbage.
    std::filesystem::resize_file(Path("a.img"), std::filesystem::file_size(Path("a.img")) + kVolumeSize);
    uint64_t handle = 0;
    ASSERT_EQ(Mount(Path("a.img"), "pw", false, handle), 0u);
    Bytes back(16384, 0xFF);
    ASSERT_TRUE(Read(handle, 65536, back));
    EXPECT_EQ(back, Bytes(16384, 0));
    // Only the sector range 69632..73727 is written. The read around it must show zeros before and
    // after, and the pattern in between.
    ASSERT_TRUE(Write(handle, 65536 + 4096, Pattern(4096, 3)));
    ASSERT_TRUE(Read(handle, 65536, back));
    Bytes expected(16384, 0);
    const Bytes written = Pattern(4096, 3);
    std::copy(written.begin(), written.end(), expected.begin() + 4096);
    EXPECT_EQ(back, expected);
}

// The image file changed by someone else under the mounted disk: what the
// file lost is reported as an error, never decrypted into wrong data.
TEST_F(DiskHandlers, AnImageThatLosesDataUnderTheDiskFailsInsteadOfReturningGarbage) {
    const auto log = Path("cvguard.log");
    // The log collects all three rounds, so the single "shrank" line counted at the end covers
    // them together.
    ServiceLogger().Init(log.string());
    enum class Loss { kCutShort, kCutAndGrownAgain, kHolePunched };
    for (const Loss loss : {Loss::kCutShort, Loss::kCutAndGrownAgain, Loss::kHolePunched}) {
        SCOPED_TRACE(int(loss));
        MakeImage(Path("a.img"), "pw", kVolumeSize, kVolumeSize);
        const uintmax_t size = std::filesystem::file_size(Path("a.img"));
        const uintmax_t header = size - kVolumeSize;
        uint64_t handle = 0;
        ASSERT_EQ(Mount(Path("a.img"), "pw", false, handle), 0u);
        // The first 64 KiB of the data area now hold enciphered data, which the file changes below
        // partly remove.
        ASSERT_TRUE(Write(handle, 0, Pattern(65536, 4)));
        Bytes back(4096);
        switch (loss) {
            case Loss::kCutShort:
                // After the file is cut to 32 KiB of data, the disk refuses every transfer,
                // including reads of 0..4095, whose data is still in the file.
                std::filesystem::resize_file(Path("a.img"), header + 32768);
                // Every transfer fails from now on, also where the file still holds its data.
                EXPECT_FALSE(Read(handle, 0, back));
                EXPECT_FALSE(Read(handle, 49152, back));
                EXPECT_FALSE(Write(handle, 0, back));
                break;
            case Loss::kCutAndGrownAgain:
                // Cutting the file and growing it back refills 32768..65535 with zeros. A read
                // there fails, while offset 0, whose data is still intact, reads normally.
                std::filesystem::resize_file(Path("a.img"), header + 32768);
                std::filesystem::resize_file(Path("a.img"), size);
                EXPECT_FALSE(Read(handle, 49152, back));
                EXPECT_TRUE(Read(handle, 0, back));
                break;
            case Loss::kHolePunched: {
                const int fd = ::open(Path("a.img").c_str(), O_RDWR);
                ASSERT_GE(fd, 0);
                const int punched =
                    ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(header + 40960), 8192);
                ::close(fd);
                // This skip ends the whole test, so the "logged once" count below runs only when
                // the file system can punch holes.
                if (punched != 0) GTEST_SKIP() << "the file system cannot punch holes";
                EXPECT_FALSE(Read(handle, 40960, back));
                EXPECT_TRUE(Read(handle, 0, back));
                break;
            }
        }
        ASSERT_EQ(UnmountFunc(server_, handle), 0u);
    }
    ServiceLogger().Disable();
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    size_t shrinks = 0;
    // The count is taken over the log of all three rounds. Expecting 1 means that only one of the
    // losses, and only one transfer in it, writes a "shrank" line.
    for (size_t at = text.find("shrank"); at != std::string::npos; at = text.find("shrank", at + 1)) ++shrinks;
    EXPECT_EQ(shrinks, 1u) << "logged once";
}

TEST_F(DiskHandlers, TheVolumeEnginesLinesGoToTheServicesLog) {
    MakeImage(Path("a.img"), "pw", kVolumeSize, 0);
    const std::string text = LoggedWhile([&] {
        uint64_t handle = 0;
        // A wrong key makes the mount fail. The engine's own lines about the failed header load
        // and the algorithms tried must appear in the service's log, not only the service's reply.
        EXPECT_EQ(Mount(Path("a.img"), "wrong", true, handle), kMountFailed);
    });
    EXPECT_NE(text.find("Mount failed: Image_LoaderHeader failed"), std::string::npos) << text;
    EXPECT_NE(text.find("All known algorithms had been tried"), std::string::npos) << text;
}

// The engine's per-transfer line costs every read a log write: it is written
// only when tracing is asked for, and its text stays as it was.
TEST_F(DiskHandlers, ThePerTransferLineIsWrittenOnlyWhenTracing) {
    MakeImage(Path("a.img"), "pw", kVolumeSize, kVolumeSize);
    struct Case {
        const char* name;
        std::optional<uint32_t> trace;
        bool written;
    };
    // The rows cover no trace value, zero, one, and another non-zero value. Any non-zero value
    // turns on the per-transfer line.
    for (const Case& c : {Case{"absent", std::nullopt, false}, Case{"zero", 0u, false}, Case{"one", 1u, true},
                          Case{"any non-zero", 7u, true}}) {
        const auto log = Path((std::string("trace-") + c.name + ".log").c_str());
        cv::reg::Key logging;
        ASSERT_EQ(cv::reg::Key::Create(cv::reg::Hive::LocalMachine, kLoggingKeyPath, logging), 0u);
        ASSERT_EQ(logging.SetString(kServiceName, log.string()), 0u);
        // The value is deleted before each row, so a value left by the previous row does not leak
        // into the "absent" row.
        logging.DeleteValue(kTraceValueName);
        if (c.trace) {
            ASSERT_EQ(logging.SetDword(kTraceValueName, *c.trace), 0u);
        }
        InitServiceLogging();
        uint64_t handle = 0;
        ASSERT_EQ(Mount(Path("a.img"), "pw", false, handle), 0u) << c.name;
        ASSERT_TRUE(Write(handle, 0, Pattern(4096, 1))) << c.name;
        Bytes back(4096);
        ASSERT_TRUE(Read(handle, 0, back)) << c.name;
        ASSERT_EQ(UnmountFunc(server_, handle), 0u);
        ServiceLogger().Disable();
        cv::volume::ImageLogger().Init(false, "");
        // Tracing is also switched off after each row, so the next row starts untraced whatever
        // InitServiceLogging turned on.
        cv::volume::ImageLogger().SetTracing(false);
        std::ifstream in(log);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        EXPECT_NE(text.find("Image has been successfully mounted"), std::string::npos) << c.name;
        // The mount line is expected in every row. Only the line starting
        // "Image_DecryptSectors(n=" depends on the trace setting.
        EXPECT_EQ(text.find("Image_DecryptSectors(n=") != std::string::npos, c.written) << c.name << "\n" << text;
    }
}

TEST_F(DiskHandlers, WithoutADriverTheServerGivesUpStarting) {
    // With no driver to connect to, the server gives up after the 300 ms limit and leaves
    // file-not-found as the last error.
    EXPECT_FALSE(server_.StartWithin(std::chrono::milliseconds(300)));
    EXPECT_EQ(cv::GetLastError(), cv::win32::kFileNotFound);
}

TEST_F(DiskHandlers, BadImagesAndKeysAreRefused) {
    // good.img has a 4096-byte data area. The bad images are half of a real header block, a
    // page-sized-and-up pattern, an empty file and a folder, plus a name that does not exist.
    MakeImage(Path("good.img"), "pw", kVolumeSize, 4096);
    const Bytes block = NewHeaderBlock("pw", kVolumeSize);
    WriteFile(Path("truncated.img"), Bytes(block.begin(), block.begin() + block.size() / 2));
    WriteFile(Path("garbage.img"), Pattern(8192, 9));
    WriteFile(Path("empty.img"), {});
    std::filesystem::create_directory(Path("folder.img"));
    uint64_t handle = 0;
    EXPECT_EQ(Mount(Path("good.img"), "wrong", false, handle), kMountFailed);
    for (const char* name : {"garbage.img", "missing.img", "folder.img"}) {
        EXPECT_EQ(Mount(Path(name), "pw", false, handle), kMountFailed) << name;
    }
    for (const char* name : {"truncated.img", "empty.img"}) {
        // A header shorter than its full block answers KDISK_HEADER_CUT rather than the general
        // kMountFailed, both for half a header and for an empty file.
        EXPECT_EQ(Mount(Path(name), "pw", false, handle), cvdrv::KDISK_HEADER_CUT) << name;
    }
    const Bytes key = Material("pw");
    const RequesterIdentity self{::getuid(), ::getgid(), {}};
    EXPECT_EQ(
        MountImageFunc(key.data(), handle, server_, "C:\\images\\good.img", uint32_t(::getpid()), 2, false, &self),
        kMountFailed);
    // None of the failed mounts above registered a disk under handle 1.
    EXPECT_EQ(server_.disks().FindDiskInfo(1), nullptr);
    // Nothing was lost: the good image still mounts.
    EXPECT_EQ(Mount(Path("good.img"), "pw", false, handle), 0u);
}

// Half re-encrypted, an image still opens with its old header: the state
// file beside it keeps it from being mounted, and the refusal is logged.
// Only a regular file of root's or the image owner's counts: a file another
// user who may write the folder put there, or a link, keeps no one's image
// from being mounted.
TEST_F(DiskHandlers, AnImageUnderReEncryptionIsNotMounted) {
    MakeImage(Path("a.img"), "pw", kVolumeSize, kVolumeSize);
    const auto state = Path("a.img.recrypting");
    // Each row lays down a state file beside the image and says whether the mount must be refused.
    // needsRoot marks rows that chown a file to another user.
    const struct {
        const char* name;
        std::function<void()> lay;
        bool refused;
        bool needsRoot;
    } rows[] = {
        {"the owner's state file", [&] { WriteFile(state, Pattern(1028, 3)); }, true, false},
        {"another user's",
         [&] {
             WriteFile(state, Pattern(1028, 3));
             // The file gets an owner that is neither root nor the image's owner.
             ASSERT_EQ(::chown(state.c_str(), 4343, 4343), 0);
         },
         false, true},
        {"a link to a file of the owner's",
         [&] {
             WriteFile(Path("elsewhere"), Pattern(1028, 3));
             std::filesystem::create_symlink(Path("elsewhere"), state);
         },
         false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A row that cannot run is reported and passed over with continue. GTEST_SKIP would end
        // the test and skip the remaining rows too.
        if (row.needsRoot && ::geteuid() != 0) {
            std::cout << "[ SKIPPED row ] " << row.name << ": needs root to give a file to another user\n";
            continue;
        }
        row.lay();
        uint64_t handle = 0;
        if (row.refused) {
            // Both read-only and writable mounts are refused, and the reason is logged.
            const std::string text = LoggedWhile([&] {
                EXPECT_EQ(Mount(Path("a.img"), "pw", true, handle), kMountFailed);
                EXPECT_EQ(Mount(Path("a.img"), "pw", false, handle), kMountFailed);
            });
            EXPECT_NE(text.find("is being re-encrypted: not mounted"), std::string::npos) << text;
        } else {
            ASSERT_EQ(Mount(Path("a.img"), "pw", false, handle), 0u);
            EXPECT_EQ(UnmountFunc(server_, handle), 0u);
        }
        // The state file is removed after each row, so the rows do not affect one another. The
        // final mount shows that nothing left behind still blocks the image.
        std::filesystem::remove(state);
    }
    uint64_t handle = 0;
    EXPECT_EQ(Mount(Path("a.img"), "pw", false, handle), 0u);
}

TEST_F(DiskHandlers, AWritableImageIsMountedOnlyOnceWhateverThePath) {
    MakeImage(Path("a.img"), "pw", kVolumeSize, kVolumeSize);
    // A hard link and a symbolic link name the same file under other paths. The check must follow
    // the file itself, not the path it was reached by.
    std::filesystem::create_hard_link(Path("a.img"), Path("link.img"));
    std::filesystem::create_symlink(Path("a.img"), Path("sym.img"));
    uint64_t handle = 0, other = 0;
    ASSERT_EQ(Mount(Path("a.img"), "pw", false, handle), 0u);
    for (const char* name : {"a.img", "link.img", "sym.img"}) {
        EXPECT_EQ(Mount(Path(name), "pw", false, other), kMountFailed) << name;
        // While a writable mount exists, even a read-only mount of the same file is refused,
        // unlike two read-only mounts.
        EXPECT_EQ(Mount(Path(name), "pw", true, other), kMountFailed) << name;
    }
    ASSERT_EQ(UnmountFunc(server_, handle), 0u);
    EXPECT_EQ(Mount(Path("link.img"), "pw", false, other), 0u);
}

// The image is opened as the user the driver named beside the request, and
// with nobody named it is not opened at all.
TEST_F(DiskHandlers, ImagesOpenAsTheNamedRequesterOnly) {
    // The test root is opened up, so only each image's own mode decides what user nobody may open.
    std::filesystem::permissions(root_.path(), std::filesystem::perms(0755));  // reachable for nobody
    MakeImage(Path("private.img"), "pw", kVolumeSize, 0, 0600);
    MakeImage(Path("public.img"), "pw", kVolumeSize, 0, 0644);
    uint64_t handle = 0;
    // With no requester named, the image is not opened even though every user may read it.
    EXPECT_EQ(Mount(Path("public.img"), "pw", true, handle, std::nullopt), kMountFailed);
    if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
    const RequesterIdentity nobody{65534, 65534, {}};
    EXPECT_EQ(Mount(Path("private.img"), "pw", true, handle, nobody), kMountFailed);
    EXPECT_EQ(Mount(Path("public.img"), "pw", false, handle, nobody), kMountFailed);  // no right to write
    EXPECT_EQ(Mount(Path("public.img"), "pw", true, handle, nobody), 0u);
    // Without an explicit requester, the helper mounts as its default requester, which here owns
    // the 0600 image and so may open it.
    EXPECT_EQ(Mount(Path("private.img"), "pw", true, handle), 0u);  // its owner
}

// Deleted under its disk, the image keeps what it held readable, but writes
// fail at once (they would vanish with the disk), and the log says why, once.
TEST_F(DiskHandlers, AnImageDeletedWhileMountedFailsWritesAndStaysReadable) {
    const auto log = Path("cvguard.log");
    ServiceLogger().Init(log.string());
    MakeImage(Path("a.img"), "pw", kVolumeSize, kVolumeSize);
    uint64_t handle = 0;
    ASSERT_EQ(Mount(Path("a.img"), "pw", false, handle), 0u);
    ASSERT_TRUE(Write(handle, 512, Pattern(512, 1)));
    std::filesystem::remove(Path("a.img"));
    // Once the file is deleted, every write fails, both to a sector already written and to one
    // never written.
    EXPECT_FALSE(Write(handle, 512, Pattern(512, 2)));
    EXPECT_FALSE(Write(handle, 4096, Pattern(512, 2)));
    Bytes back(512);
    // Reads still succeed and return the data written before the deletion.
    ASSERT_TRUE(Read(handle, 512, back));
    EXPECT_EQ(back, Pattern(512, 1));
    EXPECT_EQ(UnmountFunc(server_, handle), 0u);
    ServiceLogger().Disable();
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    const std::string said = "was deleted while its disk is mounted";
    EXPECT_NE(text.find(said), std::string::npos);
    // The line was found, so finding the same position from the front and from the back means it
    // occurs exactly once.
    EXPECT_EQ(text.find(said), text.rfind(said)) << "logged once";
}

// A partition of 64 sectors; sector 0 holds a boot sector.
class PartitionMount : public PartitionServerTest {
protected:
    // The partition image holds 64 sectors of ciphered data. Only bytes 0, 510 and 511 of the
    // first sector are non-zero, which is the boot sector the comment above the class refers to.
    void SetUp() override {
        PartitionServerTest::SetUp();
        Bytes volume(64 * 512, 0);
        volume[0] = 0xEB;
        volume[510] = 0x55;
        volume[511] = 0xAA;
        WriteFile(Path("part.img"), Encrypted(volume, 64));
    }

    // An empty path stands for the default part.img in the test root.
    KDISK_MOUNT_REPLY MountPartition(const ImageKeyMaterial& material, const std::filesystem::path& volume = {}) {
        return PartitionServerTest::MountPartition(material, volume.empty() ? Path("part.img") : volume);
    }
};

TEST_F(PartitionMount, TheScrambleSettingThatYieldsABootSectorWins) {
    const KDISK_MOUNT_REPLY reply = MountPartition(material_);
    ASSERT_EQ(reply.Status, 0u);
    const auto disk = Disk(reply.Handle);
    // Of the scramble settings tried while mounting, the one whose deciphered sector 0 shows the
    // boot sector is kept. A key with one bit of its master key changed yields no such sector and
    // is refused.
    EXPECT_EQ(disk->ciphers.first().ScrambleFlags, 1u);
    EXPECT_EQ(disk->volumeSize, 64u * 512);
    EXPECT_EQ(disk->EncryptionFence, kNoFence);
    Bytes sector(512);
    ASSERT_TRUE(Read(reply.Handle, 0, sector));
    EXPECT_EQ(sector[0], 0xEB);
    EXPECT_EQ(sector[511], 0xAA);

    ImageKeyMaterial wrong = material_;
    wrong.MasterKey[0] ^= 1;
    EXPECT_EQ(MountPartition(wrong).Status, kMountFailed);
}

// Most Linux volumes start with zeros: the key is proven by the signature
// further on (here swap's), never by the zeros alone, which a wrong key
// yields once in 2^24 tries.
TEST_F(PartitionMount, ASignatureProvesTheKeyAndLeadingZerosDoNot) {
    // Builds a 256-sector volume with a 1 KiB zero start, with or without the swap header and
    // signature, enciphered from sector 0 under the partition key.
    const auto encryptedVolume = [&](bool swapSignature) {
        // 128 KiB: libblkid looks for swap's signature up to 64 KiB in.
        Bytes volume = Pattern(256 * 512, 7);
        std::memset(volume.data(), 0, 1024);
        if (swapSignature) {
            const uint32_t header[3] = {1, 31, 0};  // version 1, last page, no bad pages
            std::memcpy(volume.data() + 1024, header, sizeof header);
            std::memcpy(volume.data() + 4096 - 10, "SWAPSPACE2", 10);
        }
        ImageCryptContext context{};
        EXPECT_EQ(Image_CreatePartitionCryptContext(&material_, &context), 0);
        EXPECT_EQ(Image_EncryptSectors(&context, volume.data(), 256, 0), 0);
        Image_DestroyCryptContext(&context);
        return volume;
    };
    WriteFile(Path("part.img"), encryptedVolume(true));
    EXPECT_EQ(MountPartition(material_).Status, 0u);
    WriteFile(Path("zeros.img"), encryptedVolume(false));
    // The same volume without the signature has only zeros at its start. Those zeros do not prove
    // the key, so the mount is refused.
    EXPECT_EQ(MountPartition(material_, Path("zeros.img")).Status, kMountFailed);
}

TEST_F(PartitionMount, APartitionIsABlockDevice) {
    // This test skips without root or without a free loop device. Otherwise it mounts the
    // partition through its block device.
    if (::geteuid() != 0) GTEST_SKIP() << "attaching a loop device needs root";
    cv::LoopDevice loop;
    if (const std::error_code error = cv::LoopDevice::Attach(Path("part.img"), false, &loop)) {
        GTEST_SKIP() << "no loop device: " << error.message();
    }
    const KDISK_MOUNT_REPLY reply = MountPartition(material_, loop.Path());
    ASSERT_EQ(reply.Status, 0u);
    // The volume size comes from the device, 64 sectors, and transfers through the device decipher
    // as they do with the file.
    EXPECT_EQ(Disk(reply.Handle)->volumeSize, 64u * 512);
    const Bytes data = Pattern(4 * 512, 9);
    ASSERT_TRUE(Write(reply.Handle, 8 * 512, data));
    Bytes back(4 * 512);
    ASSERT_TRUE(Read(reply.Handle, 8 * 512, back));
    EXPECT_EQ(back, data);
    Bytes sector(512);
    ASSERT_TRUE(Read(reply.Handle, 0, sector));
    EXPECT_EQ(sector[0], 0xEB);
}

TEST_F(PartitionMount, OnlySectorsBelowTheFenceAreCiphered) {
    const KDISK_MOUNT_REPLY reply = MountPartition(material_);
    ASSERT_EQ(reply.Status, 0u);
    const auto disk = Disk(reply.Handle);
    // Sectors 56..63 written with fence 60: 56..59 encrypted, 60..63 as they are.
    disk->EncryptionFence = 60;
    const Bytes data = Pattern(8 * 512, 3);
    ASSERT_TRUE(Write(reply.Handle, 56 * 512, data));
    const Bytes stored = ReadFile(Path("part.img"));
    // Below the fence the stored bytes differ from the plaintext, and from sector 60 on they equal
    // it.
    EXPECT_NE(Bytes(stored.begin() + 56 * 512, stored.begin() + 60 * 512), Bytes(data.begin(), data.begin() + 4 * 512));
    EXPECT_EQ(Bytes(stored.begin() + 60 * 512, stored.end()), Bytes(data.begin() + 4 * 512, data.end()));
    Bytes back(8 * 512);
    ASSERT_TRUE(Read(reply.Handle, 56 * 512, back));
    EXPECT_EQ(back, data);
    // Fence 0: nothing is deciphered.
    disk->EncryptionFence = 0;
    ASSERT_TRUE(Read(reply.Handle, 56 * 512, back));
    EXPECT_EQ(back, Bytes(stored.begin() + 56 * 512, stored.end()));
}

// The partition's progress file, in the state folder, against its mount: only
// a fresh encryption under the mounting key gives a fence; whatever cannot be
// taken at its word refuses the mount and changes nothing.
TEST_F(PartitionMount, OnlyAFreshEncryptionOfTheMountingKeyGivesAFence) {
    // This test needs root because the state folder must belong to root and the group "disk".
    if (::geteuid() != 0) GTEST_SKIP() << "the state folder belongs to root and the group \"disk\"";
    std::string why;
    ASSERT_EQ(cv::volume::MakePartitionStateFolder(why), 0u) << why;
    const std::filesystem::path folder = cv::volume::PartitionStateFolderPath();
    const std::string name = *cv::volume::PartitionStateFileName("\\??\\" + Path("part.img").string(), ".bin");
    const std::string journal = *cv::volume::PartitionStateFileName(Path("part.img").string(), ".jnl");
    // Builds the raw bytes of a progress record with a sector count, an operation number and the
    // digest of either the mounting key or a key with one bit changed.
    auto record = [this](uint32_t processed, uint32_t operation, bool ownKey) {
        cv::volume::PartitionProgressFile file{};
        file.Processed = processed;
        file.Operation = operation;
        ImageKeyMaterial key = material_;
        if (!ownKey) key.MasterKey[0] ^= 1;
        EXPECT_TRUE(cv::volume::PartitionKeyDigest(key, file.KeyDigest));
        const auto* bytes = reinterpret_cast<const uint8_t*>(&file);
        return Bytes(bytes, bytes + sizeof file);
    };
    struct Row {
        const char* what;
        Bytes progress;  // empty: no file
        bool withJournal;
        bool encrypting;  // mounted with a fence, which the background encryption removes
        bool refused;
    };
    // A count of 65 is past the 64 sectors of the partition. The sizes 47, 49 and 8 bytes do not
    // match the record's size and are refused.
    const Row rows[] = {
        {"no file", {}, false, false, false},
        {"a fresh encryption of this key", record(32, 1160, true), false, true, false},
        {"no operation", record(0, 0, true), false, false, false},
        {"another key's encryption", record(32, 1160, false), false, false, true},
        {"a decryption in progress", record(32, 1161, true), false, false, true},
        {"a re-encryption in progress", record(32, 1162, true), false, false, true},
        {"operation 1337", record(32, 1337, true), false, false, true},
        {"a count past the end", record(65, 1160, true), false, false, true},
        {"47 bytes", Bytes(47, 0), false, false, true},
        {"49 bytes", Bytes(49, 0), false, false, true},
        {"8 bytes", Bytes(8, 0), false, false, true},
        {"a torn journal of a fresh encryption", record(32, 1160, true), true, true, false},
        {"a journal without a progress file", {}, true, false, true},
        {"a journal without an operation", record(0, 0, true), true, false, true},
        {"a journal of a decryption", record(32, 1161, true), true, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::filesystem::remove(folder / name);
        std::filesystem::remove(folder / journal);
        if (!row.progress.empty()) WriteFile(folder / name, row.progress);
        if (row.withJournal) WriteFile(folder / journal, Bytes(100, 1));
        const KDISK_MOUNT_REPLY reply = MountPartition(material_);
        // A refused mount must leave both the progress file and the journal byte for byte as they
        // were.
        if (row.refused) {
            EXPECT_EQ(reply.Status, kMountFailed);
            if (!row.progress.empty()) {
                EXPECT_EQ(ReadFile(folder / name), row.progress) << "the file stays as it was";
            }
            if (row.withJournal) {
                EXPECT_EQ(ReadFile(folder / journal), Bytes(100, 1)) << "the journal too";
            }
            continue;
        }
        ASSERT_EQ(reply.Status, 0u);
        // EncryptionEnds runs the background encryption to its end. After that both state files
        // are gone and the disk has no fence left.
        if (row.encrypting) {
            EXPECT_TRUE(EncryptionEnds(*Disk(reply.Handle)));
            EXPECT_FALSE(std::filesystem::exists(folder / name));
            EXPECT_FALSE(std::filesystem::exists(folder / journal));
        }
        EXPECT_EQ(Disk(reply.Handle)->EncryptionFence, kNoFence);
        EXPECT_EQ(UnmountFunc(server_, reply.Handle), 0u);
    }

    // A state folder others may write is not taken at its word either.
    std::filesystem::remove(folder / name);
    std::filesystem::remove(folder / journal);
    // A folder that anyone may write, with the set-group-id bit, makes the mount refuse, and the
    // driver host's folder check refuses it as well.
    ASSERT_EQ(::chmod(folder.c_str(), 02777), 0);
    EXPECT_EQ(MountPartition(material_).Status, kMountFailed);
    EXPECT_NE(cv::volume::MakePartitionStateFolder(why), 0u) << "the driver host refuses it too";
    std::filesystem::remove(folder);
    // Once the folder is removed, the mount succeeds, because no operation can have been recorded
    // for the partition.
    EXPECT_EQ(MountPartition(material_).Status, 0u) << "without the folder no operation was ever recorded";
}

// The backup copy acts with the requester's rights: a user copies only an
// image they may read, into a folder they may write, and the copy is theirs.
TEST(BackupImage, TheRequestersRightsDecide) {
    if (::geteuid() != 0) GTEST_SKIP() << "taking on another user's identity needs root";
    cv::test::ScopedStateRoot root;
    constexpr uid_t kUser = 62031;
    const RequesterIdentity user{kUser, kUser, {}};
    const std::filesystem::path secret = root.path() / "secret.img", own = root.path() / "own";
    // Others may enter the test root, but the 0600 secret file stays readable only by root.
    ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
    WriteFile(secret, Pattern(200000, 1));
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    std::filesystem::create_directory(own);
    ASSERT_EQ(::chown(own.c_str(), kUser, kUser), 0);
    WriteFile(own / "mine.img", Pattern(200000, 2));
    ASSERT_EQ(::chown((own / "mine.img").c_str(), kUser, kUser), 0);

    // The secret file belongs to root and kUser may not read it, so the copy is refused and no
    // backup file is created.
    EXPECT_EQ(BackupImageFunc("\\??\\" + secret.string(), (own / "secret.bak").string(), &user),
              cv::win32::kAccessDenied);
    EXPECT_FALSE(std::filesystem::exists(own / "secret.bak"));
    EXPECT_EQ(BackupImageFunc((own / "mine.img").string(), (root.path() / "mine.bak").string(), &user),
              cv::win32::kAccessDenied)
        << "a folder the user may not write";
    // A null requester is refused even for a copy that the owner's rights would allow.
    EXPECT_EQ(BackupImageFunc((own / "mine.img").string(), (own / "mine.bak").string(), nullptr),
              cv::win32::kAccessDenied)
        << "no requester";
    ASSERT_EQ(BackupImageFunc("\\DosDevices\\" + (own / "mine.img").string(), (own / "mine.bak").string(), &user),
              cv::win32::kSuccess);
    EXPECT_EQ(ReadFile(own / "mine.bak"), Pattern(200000, 2));
    struct stat info {};
    ASSERT_EQ(::stat((own / "mine.bak").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, kUser);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    // A source path that is not absolute is refused with kBadPathname before any rights are
    // checked.
    EXPECT_EQ(BackupImageFunc("relative.img", (own / "x.bak").string(), &user), cv::win32::kBadPathname);
}

}  // namespace
}  // namespace cvguard::testing
