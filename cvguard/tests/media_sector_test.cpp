// An image on a file system whose device has 4,096-byte sectors (a loop
// device made with such sectors): the service finds the media sector size and
// reads and writes the image in whole media sectors, which such a device
// demands of unbuffered I/O, whatever the disk's requests.
#include <sys/mount.h>

#include <fstream>

#include "cvguard/tests/disk_server_fixture.h"
#include "platform/mountmgr/loop_device.h"
#include "tests/system/child_process.h"

namespace cvguard::testing {
namespace {

using cv::system_test::RunProgram;

constexpr uint64_t kVolumeSize = 1 << 20;

class FourKilobyteMedia : public DiskServerTest {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "attaching and mounting a loop device needs root";
        if (RunProgram({"mkfs.ext4", "-V"}) != 0) GTEST_SKIP() << "needs mkfs.ext4 (e2fsprogs)";
        const auto backing = Path("media.fs");
        { std::ofstream create(backing); }
        std::filesystem::resize_file(backing, 32 << 20);
        std::string device;
        if (RunProgram({"losetup", "--find", "--show", "--sector-size", "4096", backing.string()}, &device) != 0) {
            GTEST_SKIP() << "no loop device with 4,096-byte sectors";
        }
        device_ = device.substr(0, device.find('\n'));
        ASSERT_EQ(RunProgram({"mkfs.ext4", "-q", "-F", device_}), 0);
        std::filesystem::create_directory(Path("mnt"));
        ASSERT_EQ(::mount(device_.c_str(), Path("mnt").c_str(), "ext4", 0, nullptr), 0);
        mounted_ = true;
    }
    void TearDown() override {
        server_.disks().Clear();
        if (mounted_) ::umount2(Path("mnt").c_str(), MNT_DETACH);
        if (!device_.empty()) cv::DetachLoopDevice(device_);
    }

    std::string device_;
    bool mounted_ = false;
};

TEST_F(FourKilobyteMedia, TransfersOfAnySizeAreStoredInWholeMediaSectors) {
    const auto image = Path("mnt") / "a.img";
    MakeImage(image, "pw", kVolumeSize, kVolumeSize);
    uint64_t handle = 0;
    ASSERT_EQ(Mount(image, "pw", false, handle), 0u);
    EXPECT_EQ(Disk(handle)->mediaSectorSize, 4096u);
    Bytes model(kVolumeSize);
    ASSERT_TRUE(Read(handle, 0, model));
    WatchedFileCalls calls(Disk(handle)->file.fd());
    struct Case {
        uint64_t offset;
        size_t length;
    };
    for (const Case& c : {Case{512, 512}, Case{0, 4096}, Case{700, 100}, Case{3000, 9000}, Case{65536, 131072},
                          Case{kVolumeSize - 512, 512}}) {
        const Bytes data = Pattern(c.length, uint8_t(c.offset / 11));
        ASSERT_TRUE(Write(handle, c.offset, data)) << c.offset;
        std::copy(data.begin(), data.end(), model.begin() + c.offset);
        Bytes back(c.length);
        ASSERT_TRUE(Read(handle, c.offset, back)) << c.offset;
        EXPECT_EQ(back, data) << c.offset;
    }
    ExpectWholeMediaSectors(WatchedFileCalls::Events(), 4096);
    ASSERT_EQ(UnmountFunc(server_, handle), 0u);
    // The header shares its media sector with the first data sectors and came through.
    ASSERT_EQ(Mount(image, "pw", true, handle), 0u);
    Bytes back(kVolumeSize);
    ASSERT_TRUE(Read(handle, 0, back));
    EXPECT_EQ(back, model);
}

}  // namespace
}  // namespace cvguard::testing
