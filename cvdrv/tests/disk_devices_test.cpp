// The driver's control codes and disk devices in the test host: a stand-in
// service serves one disk from memory; disks appear as files in the FUSE
// folder and are mounted on drive-letter folders through loop devices.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "cvdrv/disk_codes.h"
#include "cvdrv/kdisk/kdisk_records.h"
#include "tests/support/as_user.h"
#include "cvdrv/tests/disk_host_fixture.h"
#include "tests/support/driver_test_codes.h"

extern char** environ;

namespace cvdrv {
namespace {

using namespace cvdrv::testing;
using cv::devio::DeviceHandle;

bool RunProgram(std::vector<const char*> argv) {
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv.data()), environ) != 0) return false;
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string FindMkfs() {
    for (const char* path : {"/sbin/mkfs.ext4", "/usr/sbin/mkfs.ext4"}) {
        if (::access(path, X_OK) == 0) return path;
    }
    return {};
}

// A stand-in service that answers from the memory disk, but holds requests of
// the given types without answering until released: a service that hangs on
// its image. It holds from the start, or from Hold() on. Its state outlives
// the test body, for answers that come late.
class HoldingService {
public:
    HoldingService(MemoryDiskService& disk, std::vector<uint32_t> heldTypes, bool holding = true)
        : state_(std::make_shared<State>()), disk_(disk), heldTypes_(std::move(heldTypes)) {
        state_->active = holding;
    }
    ~HoldingService() { Release(); }

    // Its answers, on a service connection of its own (the disks of the
    // service before are released when that one goes).
    std::unique_ptr<StandInService> Serve() {
        return std::make_unique<StandInService>(
            [state = state_, &disk = disk_, types = heldTypes_](const std::vector<uint8_t>& request) {
                return AnswerHolding(*state, disk, types, request);
            });
    }
    // The answer to one request, for a service that is already serving.
    std::vector<uint8_t> Answer(const std::vector<uint8_t>& request) {
        return AnswerHolding(*state_, disk_, heldTypes_, request);
    }
    void Hold() {
        std::lock_guard held(state_->lock);
        state_->active = true;
    }
    bool WaitUntilHolding(int seconds) {
        std::unique_lock held(state_->lock);
        return state_->changed.wait_for(held, std::chrono::seconds(seconds), [this] { return state_->holding; });
    }
    // Whether a request of the held types has come so far.
    bool HasHeld() {
        std::lock_guard held(state_->lock);
        return state_->holding;
    }
    void Release() {
        std::lock_guard held(state_->lock);
        state_->released = true;
        state_->changed.notify_all();
    }

private:
    struct State {
        std::mutex lock;
        std::condition_variable changed;
        bool active = false;
        bool holding = false;
        bool released = false;
    };
    static std::vector<uint8_t> AnswerHolding(State& state, MemoryDiskService& disk, const std::vector<uint32_t>& types,
                                              const std::vector<uint8_t>& request) {
        if (std::find(types.begin(), types.end(), cv::FieldValue<uint32_t>(request, 0)) != types.end()) {
            std::unique_lock held(state.lock);
            if (state.active) {
                state.holding = true;
                state.changed.notify_all();
                state.changed.wait(held, [&] { return state.released; });
            }
        }
        return disk.Answer(request);
    }
    std::shared_ptr<State> state_;
    MemoryDiskService& disk_;
    const std::vector<uint32_t> heldTypes_;
};

TEST_F(DiskDevicesTest, BadRecordsAreRefusedAndChangeNothing) {
    struct Case {
        const char* what;
        uint32_t code;
        std::vector<uint8_t> input;
        uint32_t output;
        uint32_t error;
    };
    std::vector<uint8_t> shortImage = MountImageRecord(kC, u"/img");
    shortImage.pop_back();
    std::vector<uint8_t> shortVolume = MountVolumeRecord(kC, u"/dev/null");
    shortVolume.pop_back();
    std::vector<uint8_t> unterminatedVolume(sizeof(CVDRV_MOUNT_VOLUME), 'v');
    unterminatedVolume[0] = 'C';
    unterminatedVolume[1] = 0;
    std::vector<uint8_t> unterminatedFolder = FolderControlRecord(2, u"", 'C');
    std::fill(unterminatedFolder.begin() + 12, unterminatedFolder.begin() + 8204, 'f');
    const std::vector<Case> cases = {
        {"image record of 16,409 bytes", IOCTL_DISK_MOUNT_IMAGE, shortImage, 0, 1784},
        {"image on letter 66", IOCTL_DISK_MOUNT_IMAGE, MountImageRecord(66, u"/img"), 0, 87},
        {"image on letter 131", IOCTL_DISK_MOUNT_IMAGE, MountImageRecord(131, u"/img"), 0, 87},
        {"volume record of 8,553 bytes", IOCTL_DISK_MOUNT_VOLUME, shortVolume, 0, 1784},
        {"volume name without terminator", IOCTL_DISK_MOUNT_VOLUME, unterminatedVolume, 0, 87},
        {"dismount of letter 66", IOCTL_DISK_UNMOUNT, {66}, 0, 87},
        {"forced dismount of letter 131", IOCTL_DISK_UNMOUNT_FORCED, {131}, 0, 87},
        {"dismount without input", IOCTL_DISK_UNMOUNT, {}, 0, 87},
        {"disk info into 61 bytes", IOCTL_DISK_GET_DISK_INFO, {'C', 0}, 61, 122},
        {"disk info of a free letter", IOCTL_DISK_GET_DISK_INFO, {'C', 0}, 62, 87},
        {"header of a free letter", IOCTL_DISK_GET_IMAGE_HEADER, {'C'}, 1024, 87},
        {"mount map into 7 bytes", IOCTL_DISK_GET_MOUNT_MAP, {}, 7, 234},
        {"extended info without slot", IOCTL_DISK_GET_MOUNT_INFO_EXTENDED, {1, 0}, 8209, 87},
        {"extended info of slot 64", IOCTL_DISK_GET_MOUNT_INFO_EXTENDED, U32(64), 8209, 87},
        {"extended info of a free slot", IOCTL_DISK_GET_MOUNT_INFO_EXTENDED, U32(0), 8209, 87},
        {"folder control of 8,208 bytes", IOCTL_DISK_MOUNT_FOLDER_CONTROL, std::vector<uint8_t>(8208, 0), 4, 87},
        {"folder name without terminator", IOCTL_DISK_MOUNT_FOLDER_CONTROL, unterminatedFolder, 4, 87},
        {"folder move of a free letter", IOCTL_DISK_MOUNT_FOLDER_CONTROL, FolderControlRecord(2, u"/f", 'C'), 4, 87},
        {"folder operation 1", IOCTL_DISK_MOUNT_FOLDER_CONTROL, FolderControlRecord(1, u"/f", 'C'), 4, 87},
        {"flush of slot 64", IOCTL_DISK_FLUSH_BUFFERS, U32(64), 4, 87},
        {"flush of a free slot", IOCTL_DISK_FLUSH_BUFFERS, U32(3), 4, 87},
        {"backup by a user", IOCTL_DISK_BACKUP_COPY, std::vector<uint8_t>(17, 0), 0, 87},
        {"unknown code", 0x80002A88, {}, 0, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Control(c.code, c.input, c.output).error, c.error) << c.what;
    }
    EXPECT_EQ(Control(IOCTL_DISK_UNMOUNT, {'D'}).error, 0u) << "a free slot dismounts at once";
    EXPECT_EQ(MountMap(), 0u);
    EXPECT_EQ(disk_.OpenDisks(), 0u);
}

TEST_F(DiskDevicesTest, LettersSlotsAndFolderMoves) {
    ASSERT_EQ(Control(IOCTL_DISK_MOUNT_IMAGE, MountImageRecord(kC, u"\\DosDevices\\/images/c.img")).error, 0u);
    ASSERT_EQ(Control(IOCTL_DISK_MOUNT_IMAGE, MountImageRecord(kZ, u"\\DosDevices\\/images/z.img", true)).error, 0u);
    EXPECT_EQ(MountMap(), 0x0000000000800001ull);
    EXPECT_EQ(Control(IOCTL_DISK_MOUNT_IMAGE, MountImageRecord(kC, u"/images/other.img")).error, 21u)
        << "an occupied letter: STATUS_VOLUME_DISMOUNTED";
    EXPECT_EQ(Control(IOCTL_DISK_MOUNT_IMAGE, MountImageRecord('D', u"/images/refused.img")).error, 23u)
        << "a refused image: ERROR_CRC";
    EXPECT_EQ(MountMap(), 0x0000000000800001ull);

    const Result info = Control(IOCTL_DISK_GET_DISK_INFO, {'Z', 0}, 62);
    ASSERT_EQ(info.error, 0u);
    ASSERT_EQ(info.output.size(), 62u);
    EXPECT_EQ(cv::FieldValue<uint16_t>(info.output, 0), kZ);
    EXPECT_EQ(info.output[2], 0x22);   // hash
    EXPECT_EQ(info.output[18], 0x11);  // key
    EXPECT_EQ(info.output[38], 0x33);  // data
    EXPECT_EQ(cv::FieldValue<uint32_t>(info.output, 58), MemoryDiskService::kHeaderLength);

    EXPECT_EQ(Control(IOCTL_DISK_GET_IMAGE_HEADER, {'C'}, 511).error, 122u);
    const Result header = Control(IOCTL_DISK_GET_IMAGE_HEADER, {'C'}, 1024);
    ASSERT_EQ(header.error, 0u);
    EXPECT_EQ(header.output, std::vector<uint8_t>(512, 0x5A));

    // The disk devices themselves.
    auto disk = DeviceHandle::Open("\\\\.\\C:");
    ASSERT_TRUE(disk) << "the drive letter opens the disk device";
    const Result needed = Call(*disk, IOCTL_DISK_GET_MOUNT_INFO, {}, 0);
    ASSERT_EQ(needed.error, 0u);
    const std::u16string name = u"\\DosDevices\\/images/c.img";
    const uint32_t length = static_cast<uint32_t>(1 + 2 * (name.size() + 1));
    EXPECT_EQ(Call(*disk, IOCTL_DISK_GET_MOUNT_INFO, {}, length - 1).error, 87u);
    const Result mountInfo = Call(*disk, IOCTL_DISK_GET_MOUNT_INFO, {}, length);
    ASSERT_EQ(mountInfo.error, 0u);
    ASSERT_EQ(mountInfo.output.size(), length);
    EXPECT_EQ(mountInfo.output[0], 0);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(mountInfo.output.data() + 1), name.size()), name);
    const Result geometry = Call(*disk, IOCTL_DISK_GET_DRIVE_GEOMETRY, {}, 24);
    ASSERT_EQ(geometry.error, 0u);
    EXPECT_EQ(cv::FieldValue<uint64_t>(geometry.output, 0), 2048u);
    EXPECT_EQ(cv::FieldValue<uint32_t>(geometry.output, 8), kFixedMedia);
    EXPECT_EQ(cv::FieldValue<uint32_t>(geometry.output, 20), 512u);
    const Result partition = Call(*disk, IOCTL_DISK_GET_PARTITION_INFO, {}, 32);
    ASSERT_EQ(partition.error, 0u);
    EXPECT_EQ(cv::FieldValue<uint64_t>(partition.output, 0), 512u);
    EXPECT_EQ(cv::FieldValue<uint64_t>(partition.output, 8), kDiskSize);
    EXPECT_EQ(Call(*disk, IOCTL_DISK_IS_WRITABLE, {}, 0).error, 0u);
    EXPECT_EQ(Call(*disk, IOCTL_DISK_CHECK_VERIFY, {}, 2).error, 24u);
    auto readOnly = DeviceHandle::Open("\\\\.\\z:");
    ASSERT_TRUE(readOnly);
    EXPECT_EQ(Call(*readOnly, IOCTL_DISK_IS_WRITABLE, {}, 0).error, 19u) << "STATUS_MEDIA_WRITE_PROTECTED";

    // Z: moves to the first folder slot.
    EXPECT_EQ(Control(IOCTL_DISK_GET_MOUNT_INFO_EXTENDED, U32(23), 8209).error, 87u) << "a letter has no folder";
    const Result moved = Control(IOCTL_DISK_MOUNT_FOLDER_CONTROL, FolderControlRecord(2, u"/mnt/z", 'Z'), 4);
    ASSERT_EQ(moved.error, 0u);
    EXPECT_EQ(cv::FieldValue<uint32_t>(moved.output, 0), 24u);
    EXPECT_EQ(MountMap(), 0x0000000001000001ull);
    EXPECT_EQ(Control(IOCTL_DISK_GET_MOUNT_INFO_EXTENDED, U32(24), 8208).error, 234u);
    const Result extended = Control(IOCTL_DISK_GET_MOUNT_INFO_EXTENDED, U32(24), 8209);
    ASSERT_EQ(extended.error, 0u);
    ASSERT_EQ(extended.output.size(), 8209u);
    EXPECT_EQ(cv::FieldValue<uint32_t>(extended.output, 0), 2u);
    EXPECT_EQ(cv::FieldValue<int32_t>(extended.output, 4), 24);
    EXPECT_EQ(cv::FieldValue<uint32_t>(extended.output, 8), 1u);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(extended.output.data() + 12), 6), u"/mnt/z");
    const Result found = Control(IOCTL_DISK_MOUNT_FOLDER_CONTROL, FolderControlRecord(0, u"/mnt/z", 0), 4);
    ASSERT_EQ(found.error, 0u);
    EXPECT_EQ(cv::FieldValue<uint32_t>(found.output, 0), 24u);

    disk.reset();
    readOnly.reset();
    EXPECT_EQ(Control(IOCTL_DISK_UNMOUNT_FORCED, {'C'}).error, 0u);
    EXPECT_EQ(Control(IOCTL_DISK_UNMOUNT_FORCED, {'C' + 24}).error, 0u);
    EXPECT_EQ(MountMap(), 0u);
    EXPECT_EQ(disk_.OpenDisks(), 0u) << "every service disk was unmounted";
    EXPECT_FALSE(DeviceHandle::Open("\\\\.\\C:")) << "the letter's link went with the disk";
    EXPECT_TRUE(LoopDevicesGone());
    EXPECT_EQ(MountsUnderRoot(), 1u) << "only the disk folder stays mounted";

    // Device names count on across dismounts.
    ASSERT_EQ(Control(IOCTL_DISK_MOUNT_IMAGE, MountImageRecord(kC, u"/images/c.img")).error, 0u);
    EXPECT_EQ(DiskFile().filename(), "CvdrvC0000000000000003");
    EXPECT_EQ(Control(IOCTL_DISK_UNMOUNT, {'C'}).error, 0u);
}

// A write that starts or ends inside a sector keeps the bytes around it,
// however long it is: the sectors it only partly covers are read first.
TEST_F(DiskDevicesTest, UnalignedWritesOfAnyLengthKeepTheBytesAroundThem) {
    ASSERT_EQ(Control(IOCTL_DISK_MOUNT_IMAGE, MountImageRecord(kX, u"/images/x.img")).error, 0u);
    const int fd = ::open(DiskFile().c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    constexpr size_t kSpan = 4 * 1024 * 1024;
    std::vector<uint8_t> model(kSpan);
    for (size_t i = 0; i < kSpan; ++i) model[i] = static_cast<uint8_t>(i * 7 + 3);
    ASSERT_EQ(::pwrite(fd, model.data(), kSpan, 0), static_cast<ssize_t>(kSpan));
    struct Case {
        uint64_t offset;
        size_t length;
    };
    const Case cases[] = {
        {1000, 16},                      // inside one sector
        {510, 4},                        // across two sectors
        {512 + 7, 1024 * 1024 - 16},     // a long one, both ends inside sectors
        {65536, 1024 * 1024 + 100},      // a whole first sector, the last one partly
        {3 * 512 - 1, 2 * 1024 * 1024},  // the first sector partly, a whole last one
        {kSpan - 700, 700},              // ending where the model ends
    };
    // From an odd address: the kernel cuts such writes where the caller's
    // pages end, not at sectors.
    std::vector<uint8_t> source(3 * 1024 * 1024 + 1);
    for (const Case& c : cases) {
        for (size_t i = 0; i < c.length; ++i) source[1 + i] = static_cast<uint8_t>(i * 13 + c.offset);
        ASSERT_EQ(::pwrite(fd, source.data() + 1, c.length, static_cast<off_t>(c.offset)),
                  static_cast<ssize_t>(c.length))
            << c.offset;
        std::copy_n(source.begin() + 1, c.length, model.begin() + static_cast<ptrdiff_t>(c.offset));
        EXPECT_EQ(disk_.Bytes(0, kSpan), model) << c.offset << " " << c.length;
    }
    ::close(fd);
    EXPECT_EQ(Control(IOCTL_DISK_UNMOUNT_FORCED, {'X'}).error, 0u);
}

TEST_F(DiskDevicesTest, AFileSystemOnTheDiskMountsOnItsLetterAndDismountsSoftOrForced) {
    const std::string mkfs = FindMkfs();
    if (mkfs.empty()) GTEST_SKIP() << "needs mkfs.ext4 (e2fsprogs)";
    ASSERT_EQ(Control(IOCTL_DISK_MOUNT_IMAGE, MountImageRecord(kX, u"/images/x.img")).error, 0u);
    const std::filesystem::path file = DiskFile();
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(std::filesystem::file_size(file), kDiskSize);

    // Reads and writes of the file reach the service's disk, aligned or not.
    {
        const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const char text[] = "unaligned write";
        ASSERT_EQ(::pwrite(fd, text, sizeof(text), 1000), static_cast<ssize_t>(sizeof(text)));
        char back[sizeof(text)] = {};
        ASSERT_EQ(::pread(fd, back, sizeof(back), 1000), static_cast<ssize_t>(sizeof(back)));
        EXPECT_STREQ(back, text);
        ::close(fd);
        const auto stored = disk_.Bytes(1000, sizeof(text));
        EXPECT_EQ(std::memcmp(stored.data(), text, sizeof(text)), 0);
        EXPECT_EQ(disk_.Bytes(998, 2), (std::vector<uint8_t>{0, 0})) << "neighbouring bytes kept";
    }
    // Unformatted, the disk stayed raw; formatted and mounted again it shows on X.
    ASSERT_TRUE(RunProgram({mkfs.c_str(), "-q", "-F", "-E", "nodiscard", file.c_str()}));
    ASSERT_EQ(Control(IOCTL_DISK_UNMOUNT_FORCED, {'X'}).error, 0u);
    ASSERT_EQ(Control(IOCTL_DISK_MOUNT_IMAGE, MountImageRecord(kX, u"/images/x.img")).error, 0u);
    const std::filesystem::path hello = Drive('X') / "hello.txt";
    int fd = ::open(hello.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << "ext4 is mounted on " << Drive('X');
    ASSERT_EQ(::write(fd, "encrypted hello", 15), 15);
    EXPECT_EQ(Control(IOCTL_DISK_FLUSH_BUFFERS, U32(kX - 67), 4).error, 0u);

    EXPECT_EQ(Control(IOCTL_DISK_UNMOUNT, {'X'}).error, 170u) << "a file is open: ERROR_BUSY";
    EXPECT_EQ(MountMap(), uint64_t{1} << (kX - 67));
    EXPECT_TRUE(std::filesystem::exists(hello));
    EXPECT_EQ(Control(IOCTL_DISK_UNMOUNT_FORCED, {'X'}).error, 0u);
    ::close(fd);

    EXPECT_EQ(MountMap(), 0u);
    EXPECT_TRUE(LoopDevicesGone());
    EXPECT_EQ(MountsUnderRoot(), 1u) << "only the disk folder stays mounted";
    EXPECT_TRUE(DiskFile().empty());
    EXPECT_FALSE(std::filesystem::exists(Drive('X')));
    EXPECT_EQ(disk_.OpenDisks(), 0u);

    // Mounted again, the file is there; a soft dismount of an idle disk succeeds.
    ASSERT_EQ(Control(IOCTL_DISK_MOUNT_IMAGE, MountImageRecord(kX, u"/images/x.img")).error, 0u);
    std::ifstream in(hello);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "encrypted hello");
    in.close();
    EXPECT_EQ(Control(IOCTL_DISK_UNMOUNT, {'X'}).error, 0u);
    EXPECT_TRUE(LoopDevicesGone());
    EXPECT_EQ(MountsUnderRoot(), 1u);
}

TEST_F(DiskDevicesTest, AFileSystemThatWillNotMountFailsTheMountAndLeavesNoLetter) {
    const std::string mkfs = FindMkfs();
    if (mkfs.empty()) GTEST_SKIP() << "needs mkfs.ext4 (e2fsprogs)";
    ASSERT_EQ(Control(IOCTL_DISK_MOUNT_IMAGE, MountImageRecord(kX, u"/images/x.img")).error, 0u);
    const std::filesystem::path file = DiskFile();
    ASSERT_TRUE(RunProgram({mkfs.c_str(), "-q", "-F", "-E", "nodiscard", "-O", "^metadata_csum", file.c_str()}));
    // An impossible block size: ext4 to a probe, refused by the kernel.
    const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const char hugeBlockSize = 0x20;
    ASSERT_EQ(::pwrite(fd, &hugeBlockSize, 1, 1024 + 24), 1);
    ::close(fd);
    ASSERT_EQ(Control(IOCTL_DISK_UNMOUNT_FORCED, {'X'}).error, 0u);

    // The service takes its time to forget the failed disk: meanwhile the
    // control codes of others are answered.
    HoldingService holding(disk_, {KDiskUnmount});
    service_ = holding.Serve();
    auto mount = std::async(std::launch::async, [this] {
        return Control(IOCTL_DISK_MOUNT_IMAGE, MountImageRecord(kX, u"/images/x.img")).error;
    });
    ASSERT_TRUE(holding.WaitUntilHolding(30));
    auto map = std::async(std::launch::async, [this] { return MountMap(); });
    EXPECT_EQ(map.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the control mutex is held";
    holding.Release();
    EXPECT_EQ(mount.get(), 1005u) << "ERROR_UNRECOGNIZED_VOLUME";
    EXPECT_EQ(MountMap(), 0u);
    EXPECT_FALSE(std::filesystem::exists(Drive('X')));
    EXPECT_TRUE(DiskFile().empty());
    EXPECT_TRUE(LoopDevicesGone());
    EXPECT_EQ(disk_.OpenDisks(), 0u);
}

// The service ends under a mounted disk: its transfers fail clearly, a mount
// fails as "no service" rather than as a wrong key, and the driver releases
// the disk whose key went with the service (its slot, file and loop device).
TEST_F(DiskDevicesTest, WithoutTheServiceTransfersFailClearlyAndItsDisksAreReleased) {
    ASSERT_EQ(Control(IOCTL_DISK_MOUNT_IMAGE, MountImageRecord(kX, u"/images/x.img")).error, 0u);
    // Held across the service's end.
    const int fd = ::open(DiskFile().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    service_.reset();  // the service ends: the gateway knows it is down
    EXPECT_EQ(Control(IOCTL_DISK_MOUNT_IMAGE, MountImageRecord('D', u"/images/d.img")).error, 31u)
        << "no service is no wrong key: ERROR_GEN_FAILURE, not ERROR_CRC";
    char buffer[512];
    // Away from the start, which the probing after the mount reads (and so
    // reads ahead of): this read is the driver's own.
    EXPECT_EQ(::pread(fd, buffer, sizeof(buffer), kDiskSize / 2), -1);
    EXPECT_TRUE(errno == EIO || errno == ENXIO) << "EIO, or ENXIO once the disk is released: " << errno;
    ::close(fd);
    // The driver releases the disk, and its log says so; its file goes last.
    bool released = false;
    for (int i = 0; i < 500 && !released; ++i) {
        released =
            MountMap() == 0 && host_->LogText().find("the disk is released") != std::string::npos && DiskFile().empty();
        if (!released) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(released);
    EXPECT_TRUE(LoopDevicesGone());
}

// The service that holds a disk ends while another service serves: the
// disk's key went with the first, so its release sends nothing to the other
// one, which here holds every write, flush and unmount it is sent: no flush
// (it could only fail, or wait on the other service), and no unmount (the
// other service may have given the disk's handle to a disk of its own).
TEST_F(DiskDevicesTest, ADiskWhoseServiceIsGoneIsReleasedWithoutAWordToAnotherService) {
    ASSERT_EQ(Control(IOCTL_DISK_MOUNT_IMAGE, MountImageRecord(kX, u"/images/x.img")).error, 0u);
    HoldingService holding(disk_, {KDiskWriteSectors, KDiskFlush, KDiskUnmount});
    auto other = holding.Serve();
    ASSERT_TRUE(other->started());
    service_.reset();
    bool released = false;
    for (int i = 0; i < 500 && !released; ++i) {
        const std::string log = host_->LogText();
        released = MountMap() == 0 && DiskFile().empty() &&
                   log.find("Drive/volume has been unmounted successfully") != std::string::npos;
        if (!released) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(released);
    EXPECT_FALSE(holding.HasHeld()) << "a request of the released disk reached the other service";
    const std::string log = host_->LogText();
    EXPECT_NE(log.find("The disk's service is gone: nothing to flush"), std::string::npos);
    EXPECT_NE(log.find("the disk's service is gone: no unmount is sent"), std::string::npos);
    EXPECT_EQ(log.find("gave up: its road stood still"), std::string::npos);
    EXPECT_TRUE(LoopDevicesGone());
    holding.Release();
    other.reset();
}

TEST_F(DiskDevicesTest, FlushesReachTheServiceAndAFullDiskReachesTheWriter) {
    ASSERT_EQ(Control(IOCTL_DISK_MOUNT_IMAGE, MountImageRecord(kX, u"/images/x.img")).error, 0u);
    const int fd = ::open(DiskFile().c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::vector<char> block(4096, 'a');
    ASSERT_EQ(::pwrite(fd, block.data(), block.size(), 8192), 4096);
    // An fsync of the disk's file, and the flush control code (through the
    // loop device's flush), each arrive as a flush request.
    size_t flushes = disk_.Flushes();
    EXPECT_EQ(::fsync(fd), 0);
    EXPECT_GT(disk_.Flushes(), flushes);
    flushes = disk_.Flushes();
    EXPECT_EQ(Control(IOCTL_DISK_FLUSH_BUFFERS, U32(kX - 67), 4).error, 0u);
    EXPECT_GT(disk_.Flushes(), flushes);

    // The service's image lies on a full file system: the writer is told so.
    disk_.SetFull(true);
    EXPECT_EQ(::pwrite(fd, block.data(), block.size(), 8192), -1);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(::fsync(fd), -1);
    EXPECT_EQ(errno, ENOSPC);
    disk_.SetFull(false);
    EXPECT_EQ(::pwrite(fd, block.data(), block.size(), 8192), 4096);
    EXPECT_EQ(::fsync(fd), 0);
    ::close(fd);
    EXPECT_EQ(Control(IOCTL_DISK_UNMOUNT_FORCED, {'X'}).error, 0u);
}

// A partition mount grants raw access with no identity of its own: only a
// caller who may open the block device for writing gets it.
TEST_F(DiskDevicesTest, PartitionMountsNeedWriteAccessToTheBlockDevice) {
    const int refused = AsUser(kNobody, [] {
        auto handle = DeviceHandle::Open("\\\\.\\cvdrv");
        if (!handle) return 1;
        const Result result = Call(*handle, IOCTL_DISK_MOUNT_VOLUME, MountVolumeRecord(kC, u"/dev/loop-control"), 0);
        return result.error == 5 ? 0 : 2;
    });
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(MountMap(), 0u);
    ASSERT_EQ(Control(IOCTL_DISK_MOUNT_VOLUME, MountVolumeRecord(kC, u"\\DosDevices\\/dev/sdz9")).error, 0u)
        << "root may mount any partition";
    auto disk = DeviceHandle::Open("\\\\.\\C:");
    ASSERT_TRUE(disk);
    const Result mountInfo = Call(*disk, IOCTL_DISK_GET_MOUNT_INFO, {}, 200);
    ASSERT_EQ(mountInfo.error, 0u);
    EXPECT_EQ(mountInfo.output.size(), 1 + 2 * (std::u16string(u"\\DosDevices\\/dev/sdz9").size() + 1));
    disk.reset();
    EXPECT_EQ(Control(IOCTL_DISK_UNMOUNT_FORCED, {'C'}).error, 0u);
}

TEST_F(DiskDevicesTest, AKilledHostLeavesNothingThatANewHostDoesNotCleanUp) {
    ASSERT_EQ(Control(IOCTL_DISK_MOUNT_IMAGE, MountImageRecord(kX, u"/images/x.img")).error, 0u);
    ASSERT_FALSE(cv::LoopDevicesBackedFrom(DisksFolder()).empty());
    control_.reset();
    service_.reset();
    host_->Kill();
    auto next = std::make_unique<DriverHostProcess>(kTestHost, Root());
    ASSERT_TRUE(next->ready());
    EXPECT_TRUE(LoopDevicesGone());
    EXPECT_EQ(MountsUnderRoot(), 1u) << "only the new host's disk folder";
    EXPECT_EQ(next->Stop(), 0);
    EXPECT_EQ(MountsUnderRoot(), 0u);
}

// X's disk with an ext4 file system on its letter, whose service (the same
// one) from then on holds its writes and flushes without answering (it hangs
// on its image),
// and a writer of a file there whose data the service holds (exits 0 only
// when its write and sync succeeded).
class HungDiskTest : public DiskDevicesTest {
protected:
    void SetUp() override {
        DiskDevicesTest::SetUp();
        if (!IsSkipped() && FindMkfs().empty()) GTEST_SKIP() << "needs mkfs.ext4 (e2fsprogs)";
    }
    // The service lets go before it is stopped.
    void TearDown() override {
        holding.Release();
        DiskDevicesTest::TearDown();
    }
    std::vector<uint8_t> Answer(const std::vector<uint8_t>& request) override { return holding.Answer(request); }
    void StartHeldWriter() {
        ASSERT_EQ(Control(IOCTL_DISK_MOUNT_IMAGE, MountImageRecord(kX, u"/images/x.img")).error, 0u);
        ASSERT_TRUE(RunProgram({FindMkfs().c_str(), "-q", "-F", "-E", "nodiscard", DiskFile().c_str()}));
        ASSERT_EQ(Control(IOCTL_DISK_UNMOUNT_FORCED, {'X'}).error, 0u);
        ASSERT_EQ(Control(IOCTL_DISK_MOUNT_IMAGE, MountImageRecord(kX, u"/images/x.img")).error, 0u);
        holding.Hold();
        const std::filesystem::path file = Drive('X') / "held.bin";
        writer = ::fork();
        if (writer == 0) {
            const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            const std::vector<char> data(1 << 20, 'w');
            const bool written =
                fd >= 0 && ::write(fd, data.data(), data.size()) == ssize_t(data.size()) && ::fsync(fd) == 0;
            ::_exit(written ? 0 : 1);
        }
        ASSERT_TRUE(holding.WaitUntilHolding(30));
    }

    HoldingService holding{disk_, {KDiskWriteSectors, KDiskFlush}, false};
    pid_t writer = -1;
};

// The service holds the disk's writes and flushes without answering (it hangs
// on its image): a forced dismount waits only while the disk's road moves,
// then fails what the disk still waits for and ends; the writer gets an error.
TEST_F(HungDiskTest, AForcedDismountOfADiskWhoseServiceHangsEnds) {
    ASSERT_NO_FATAL_FAILURE(StartHeldWriter());
    auto dismount = std::async(std::launch::async, [this] { return Control(IOCTL_DISK_UNMOUNT_FORCED, {'X'}).error; });
    // Once the dismount has given up on the road, the service may answer again.
    bool gaveUp = false;
    for (int i = 0; i < 600 && !gaveUp; ++i) {
        gaveUp = host_->LogText().find("its road does not answer") != std::string::npos;
        if (!gaveUp) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(gaveUp);
    holding.Release();
    ASSERT_EQ(dismount.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(dismount.get(), 0u);
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "the writer was told of the failure";
    EXPECT_EQ(MountMap(), 0u);
    EXPECT_TRUE(LoopDevicesGone());
}

// A dismount that waits on a disk whose service hangs holds up no other
// request of the control device: while a soft dismount waits out the road's
// stall limit (10 s without an answer) before it is refused, a mount is
// answered.
TEST_F(HungDiskTest, ADismountWaitingOnAHungDiskHoldsUpNoOtherRequest) {
    ASSERT_NO_FATAL_FAILURE(StartHeldWriter());
    const auto dismountsOfX = [this] {
        const std::string log = host_->LogText(), line = "Unmount request: drive number 21.";
        size_t count = 0;
        for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++count;
        return count;
    };
    const size_t before = dismountsOfX();
    auto dismounter = DeviceHandle::Open("\\\\.\\cvdrv");
    ASSERT_TRUE(dismounter);
    auto dismount =
        std::async(std::launch::async, [&dismounter] { return Call(*dismounter, IOCTL_DISK_UNMOUNT, {'X'}, 0).error; });
    for (int i = 0; i < 600 && dismountsOfX() == before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GT(dismountsOfX(), before) << "the dismount did not start";

    // Refused where mounts run, without asking the (hung) service.
    EXPECT_EQ(Control(IOCTL_DISK_MOUNT_IMAGE, MountImageRecord(kX, u"/images/other.img")).error, 21u);
    EXPECT_EQ(dismount.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "the other requests waited for the dismount";

    holding.Release();
    ASSERT_EQ(dismount.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const uint32_t dismounted = dismount.get();
    EXPECT_TRUE(dismounted == 0 || dismounted == 170u) << dismounted;
    EXPECT_EQ(Control(IOCTL_DISK_UNMOUNT_FORCED, {'X'}).error, 0u);
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    EXPECT_EQ(MountMap(), 0u);
}

// X's disk, whose service (the same one) holds its reads without answering
// from Hold() on.
class HeldReadsTest : public DiskDevicesTest {
protected:
    void TearDown() override {
        holding.Release();
        DiskDevicesTest::TearDown();
    }
    std::vector<uint8_t> Answer(const std::vector<uint8_t>& request) override { return holding.Answer(request); }

    HoldingService holding{disk_, {KDiskReadSectors}, false};
};

// The host is killed while a thread of its own waits on one of its disks (as
// a flush before a dismount, or the unmount that drops a file system's last
// use, does): that thread cannot end, as only the host could answer it, and
// it keeps the host's descriptors, its FUSE connection's among them. The
// host's watch aborts that connection: the host ends by itself, and the next
// host on the state root starts.
TEST_F(HeldReadsTest, AHostKilledWhileWaitingOnItsOwnDiskEndsAndTheNextHostStarts) {
    ASSERT_EQ(Control(IOCTL_DISK_MOUNT_IMAGE, MountImageRecord(kX, u"/images/x.img")).error, 0u);
    const std::string file = DiskFile().string();
    holding.Hold();
    const uint64_t offset = kDiskSize / 2;
    std::vector<uint8_t> input(sizeof(offset));
    std::memcpy(input.data(), &offset, sizeof(offset));
    input.insert(input.end(), file.begin(), file.end());
    ASSERT_EQ(Control(kTestReadFromHost, input).error, 0u);
    ASSERT_TRUE(holding.WaitUntilHolding(10));
    control_.reset();
    host_->Kill();

    EXPECT_EQ(host_->WaitExit(), 128 + SIGKILL) << "the killed host keeps its connection: it cannot end";
    auto next = std::make_unique<DriverHostProcess>(kTestHost, Root());
    EXPECT_TRUE(next->ready()) << "the killed host still holds the state root";
    holding.Release();
    service_.reset();
    EXPECT_EQ(next->Stop(), 0);
    EXPECT_EQ(MountsUnderRoot(), 0u);
}

}  // namespace
}  // namespace cvdrv
