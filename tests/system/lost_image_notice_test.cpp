// An image deleted under its mounted disk: the mount service fails the
// disk's writes, and the disk's owner hears of it through the management
// program's image watcher, which watches the images of the disks the driver
// lists for its user. Another user's program, to which the driver lists no
// such disk, hears nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include "cvhub/drives/virtual_drive_operations.h"
#include "cvhub/mainwnd/watchers.h"
#include "tests/system/child_process.h"
#include "tests/system/image_file.h"
#include "tests/system/mount_client.h"
#include "tests/system/user_programs.h"
#include "tests/support/build_paths.h"

namespace cv::system_test {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kUser = 61451, kOther = 61452;
constexpr const char* kPassword = "lost image password";
// What a user's receiver heard.
constexpr uint32_t kNotTold = 0, kToldOfTheImage = 1, kToldOfAnother = 2;
// How long a receiver listens (tenths of a second): well past the watcher's
// confirming probe a second after the first.
constexpr int kListenTenths = 80;

// The management program's image watcher, without dismounting (the
// machine's default), run as the user: what it told.
uint32_t ReceiveNotice(const fs::path& image) {
    int argc = 1;
    char name[] = "notice-receiver";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    std::mutex lock;
    std::string told;
    std::atomic<bool> heard{false};
    hub::CDismountUnavailableImages watcher(hub::MakeFacadeDrives(), cv::testing::DistDir(), false,
                                            [&](const std::string& imagePath, bool) {
                                                std::lock_guard<std::mutex> guard(lock);
                                                told = imagePath;
                                                heard = true;
                                            });
    watcher.Start();
    for (int tenth = 0; tenth < kListenTenths && !heard; ++tenth) ::usleep(100000);
    watcher.Stop();
    std::lock_guard<std::mutex> guard(lock);
    return !heard ? kNotTold : told == image.string() ? kToldOfTheImage : kToldOfAnother;
}

class LostImageNoticeTest : public UserProgramsTest<kUser, kOther> {};

TEST_F(LostImageNoticeTest, TheOwnersProgramIsToldAndNoOtherUsers) {
    const fs::path image = programs_.home() / "disk.img";
    MakeImageFile(image, kPassword, 8 << 20);
    ASSERT_EQ(::chown(image.c_str(), kUser, kUser), 0);
    ASSERT_EQ(As(kUser, [&] { return MountImage('K', image, kPassword, false); }), 0u);

    UserProcess owner(kUser, [&](const std::function<bool()>&) { return ReceiveNotice(image); });
    UserProcess other(kOther, [&](const std::function<bool()>&) { return ReceiveNotice(image); });
    ::usleep(1500000);  // both watchers know the disks their users have by now
    fs::remove(image);
    EXPECT_EQ(owner.Finish(), kToldOfTheImage);
    EXPECT_EQ(other.Finish(), kNotTold);
    // And the disk's writes fail, as the service's log says.
    const uint32_t written = As(0, [] {
        const int fd = ::open(DiskFiles().at(0).c_str(), O_WRONLY | O_DIRECT);
        void* block = std::aligned_alloc(4096, 4096);
        const bool done = fd >= 0 && block != nullptr && ::pwrite(fd, block, 4096, 1 << 20) == 4096 && ::fsync(fd) == 0;
        const uint32_t error = done ? 0 : uint32_t(errno);
        std::free(block);
        if (fd >= 0) ::close(fd);
        return error;
    });
    EXPECT_NE(written, 0u);
    EXPECT_NE(programs_.Logs().find("was deleted while its disk is mounted"), std::string::npos);
    EXPECT_EQ(As(kUser, [] { return Dismount('K', true); }), 0u);
}

}  // namespace
}  // namespace cv::system_test
