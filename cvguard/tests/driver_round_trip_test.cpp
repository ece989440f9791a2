// The server against a driver host in another process: the test host's own
// control codes start the driver's disk requests (mount, read, write,
// unmount), the server in this process answers them from image files.
#include <gtest/gtest.h>
#include <signal.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <thread>

#include "cvdrv/cvdrv_ioctl.h"
#include "cvdrv/kdisk/kdisk_records.h"
#include "cvdrv/tests/driver_host_process.h"
#include "cvdrv/tests/test_codes.h"
#include "cvguard/disk/disk_api_server.h"
#include "cvguard/tests/image_fixture.h"
#include "cvguard/tests/watched_file_calls.h"
#include "platform/base/last_error.h"
#include "platform/devio/device_handle.h"

namespace cvguard::testing {
namespace {

using namespace cvdrv::testing;

constexpr uint64_t kVolumeSize = 1 << 20;
const std::string kTestHost = std::string(CRYVANE_TEST_BIN_DIR) + "/cvdrv_test_host";

class DriverRoundTrip : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the driver serves its inverted calls only to a root service";
        host_ = std::make_unique<DriverHostProcess>(kTestHost);
        ASSERT_TRUE(host_->ready()) << "the test driver host did not start";
        client_ = cv::devio::DeviceHandle::Open("\\\\.\\cvdrv");
        ASSERT_NE(client_, nullptr);
        // The test makes its images with the cipher host, which the server
        // then takes over in this same process.
        Crypt_InitA(CRYVANE_DIST_DIR "/CryptPlugins");
    }
    void StartServer() {
        Crypt_End();
        server_ = std::make_unique<CInvertedCallDiskAPIServer>(CRYVANE_DIST_DIR "/CryptPlugins");
        ASSERT_TRUE(server_->Start());
    }
    void TearDown() override {
        client_.reset();
        if (server_) server_->Stop();
        server_.reset();
        Crypt_End();
        laterHost_.reset();
        host_.reset();  // stops the host by its pid, and removes the root
    }

    std::filesystem::path Path(const char* name) const { return host_->root() / name; }

    // The driver's mount status (the service's reply status, or the driver's
    // own), sent through `client` (this test's connection by default).
    TestKDiskResult Mount(const std::filesystem::path& path, const std::string& password, bool readOnly,
                          pid_t requester = ::getpid(), cv::devio::DeviceHandle* client = nullptr) {
        const std::u16string name = u"\\??\\" + path.u16string();
        const Bytes key = Material(password);
        TestMountImage head{uint32_t(requester), uint32_t(key.size()), uint32_t(name.size()), uint8_t(readOnly)};
        Bytes input(sizeof(head));
        std::memcpy(input.data(), &head, sizeof(head));
        input.insert(input.end(), reinterpret_cast<const uint8_t*>(name.data()),
                     reinterpret_cast<const uint8_t*>(name.data() + name.size()));
        input.insert(input.end(), key.begin(), key.end());
        // Start returned once the driver held the server's get-requests: the
        // first mount finds the service.
        TestKDiskResult result{};
        uint32_t returned = 0;
        EXPECT_TRUE((client ? client : client_.get())
                        ->DeviceIoControl(kTestMountImage, input.data(), uint32_t(input.size()), &result,
                                          sizeof(result), &returned));
        return result;
    }
    bool Read(uint64_t handle, uint64_t offset, Bytes& out) {
        const TestTransfer head{handle, offset, uint32_t(out.size())};
        uint32_t returned = 0;
        return client_->DeviceIoControl(kTestRead, &head, sizeof(head), out.data(), uint32_t(out.size()), &returned) &&
               returned == out.size();
    }
    bool Write(uint64_t handle, uint64_t offset, const Bytes& data) {
        const TestTransfer head{handle, offset, uint32_t(data.size())};
        Bytes input(sizeof(head));
        std::memcpy(input.data(), &head, sizeof(head));
        input.insert(input.end(), data.begin(), data.end());
        uint32_t returned = 0;
        return client_->DeviceIoControl(kTestWrite, input.data(), uint32_t(input.size()), nullptr, 0, &returned);
    }
    bool Flush(uint64_t handle) {
        const TestTransfer head{handle, 0, 0};
        uint32_t returned = 0;
        return client_->DeviceIoControl(kTestFlush, &head, sizeof(head), nullptr, 0, &returned);
    }
    uint32_t Unmount(uint64_t handle) {
        const TestTransfer head{handle, 0, 0};
        TestKDiskResult result{};
        uint32_t returned = 0;
        client_->DeviceIoControl(kTestUnmount, &head, sizeof(head), &result, sizeof(result), &returned);
        return result.status;
    }

    std::unique_ptr<DriverHostProcess> host_;
    std::unique_ptr<DriverHostProcess> laterHost_;  // on host_'s root
    std::unique_ptr<CInvertedCallDiskAPIServer> server_;
    std::unique_ptr<cv::devio::DeviceHandle> client_;
};

TEST_F(DriverRoundTrip, SectorsWrittenThroughTheDriverAreStoredEncrypted) {
    MakeImage(Path("a.img"), "pw", kVolumeSize, kVolumeSize);
    StartServer();
    const TestKDiskResult mounted = Mount(Path("a.img"), "pw", false);
    ASSERT_EQ(mounted.status, 0u);
    // Larger than one write piece: the driver sends it in pieces.
    const Bytes data = Pattern(300000, 17);
    ASSERT_TRUE(Write(mounted.handle, 8192, data));
    Bytes back(data.size());
    ASSERT_TRUE(Read(mounted.handle, 8192, back));
    EXPECT_EQ(back, data);
    EXPECT_EQ(Unmount(mounted.handle), 0u);
    EXPECT_FALSE(Contains(ReadFile(Path("a.img")), Bytes(data.begin() + 1000, data.begin() + 1064)));

    // The handle is gone; the service answers and keeps serving.
    EXPECT_FALSE(Read(mounted.handle, 0, back));
    EXPECT_NE(Unmount(mounted.handle), 0u);
    const TestKDiskResult again = Mount(Path("a.img"), "pw", true);
    ASSERT_EQ(again.status, 0u);
    Bytes sector(512);
    ASSERT_TRUE(Read(again.handle, 8192 + 512, sector));
    EXPECT_EQ(sector, Bytes(data.begin() + 512, data.begin() + 1024));
}

// A flush of the disk travels the driver's request road and ends at the
// image file's sync, after the writes confirmed before it.
TEST_F(DriverRoundTrip, AFlushOfTheDiskReachesTheImageFilesSync) {
    MakeImage(Path("a.img"), "pw", kVolumeSize, kVolumeSize);
    StartServer();
    const TestKDiskResult mounted = Mount(Path("a.img"), "pw", false);
    ASSERT_EQ(mounted.status, 0u);
    WatchedFileCalls calls(server_->disks().FindDiskInfo(mounted.handle)->file.fd());
    ASSERT_TRUE(Write(mounted.handle, 0, Pattern(8192, 5)));
    ASSERT_TRUE(Flush(mounted.handle));
    const std::vector<std::string> events = WatchedFileCalls::Events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "sync");
    EXPECT_EQ(std::count(events.begin(), events.end(), "sync"), 1);
    EXPECT_EQ(events.front().rfind("write ", 0), 0u);
    EXPECT_FALSE(Flush(9999)) << "a disk that is not mounted";
}

// The service makes no backup copy yet: the caller is told so, not success.
TEST_F(DriverRoundTrip, ABackupRequestFailsWhileNoCopyIsMade) {
    StartServer();
    const std::u16string image = u"/images/a.img", backup = u"/images/a.bak";
    const uint32_t size = uint32_t(16 + 2 * (image.size() + 1) + 2 * (backup.size() + 1));
    Bytes record(size, 0);
    const uint32_t head[4] = {size, 0, uint32_t(image.size()), uint32_t(backup.size())};
    std::memcpy(record.data(), head, sizeof(head));
    std::memcpy(record.data() + 16, image.data(), image.size() * 2);
    std::memcpy(record.data() + 16 + 2 * (image.size() + 1), backup.data(), backup.size() * 2);
    uint32_t returned = 0;
    EXPECT_FALSE(client_->DeviceIoControl(cvdrv::IOCTL_DISK_BACKUP_COPY, record.data(), size, nullptr, 0, &returned));
    EXPECT_EQ(cv::GetLastError(), 31u);  // STATUS_UNSUCCESSFUL
}

// The service manager reports the driver running before its device opens.
TEST_F(DriverRoundTrip, AServerStartedBeforeTheDriverWaitsForItsDevice) {
    MakeImage(Path("a.img"), "pw", kVolumeSize, kVolumeSize);
    client_.reset();
    host_->Stop();
    Crypt_End();
    server_ = std::make_unique<CInvertedCallDiskAPIServer>(CRYVANE_DIST_DIR "/CryptPlugins");
    std::future<bool> started = std::async(std::launch::async, [this] { return server_->Start(); });
    laterHost_ = std::make_unique<DriverHostProcess>(kTestHost, host_->root());
    ASSERT_TRUE(laterHost_->ready());
    ASSERT_TRUE(started.get());
    client_ = cv::devio::DeviceHandle::Open("\\\\.\\cvdrv");
    ASSERT_NE(client_, nullptr);
    EXPECT_EQ(Mount(Path("a.img"), "pw", true).status, 0u);
}

TEST_F(DriverRoundTrip, RefusedMountsReachTheDriverAndOthersKeepWorking) {
    MakeImage(Path("a.img"), "pw", kVolumeSize, kVolumeSize);
    WriteFile(Path("garbage.img"), Pattern(4096, 3));
    WriteFile(Path("empty.img"), {});
    std::filesystem::create_symlink(Path("a.img"), Path("other-name.img"));
    StartServer();
    const TestKDiskResult mounted = Mount(Path("a.img"), "pw", false);
    ASSERT_EQ(mounted.status, 0u);
    EXPECT_EQ(Mount(Path("other-name.img"), "pw", false).status, kMountFailed);
    EXPECT_EQ(Mount(Path("a.img"), "wrong", true).status, kMountFailed);
    EXPECT_EQ(Mount(Path("garbage.img"), "pw", false).status, kMountFailed);
    EXPECT_EQ(Mount(Path("empty.img"), "pw", false).status, kMountFailed);
    Bytes data(4096);
    EXPECT_FALSE(Read(9999, 0, data));
    EXPECT_FALSE(Read(mounted.handle, kVolumeSize, data));
    // Whole sectors inside the disk, but the answer would not fit one call
    // back to the driver: refused, not left unanswered.
    Bytes tooLong((1u << 20) - 512);
    EXPECT_FALSE(Read(mounted.handle, 0, tooLong));
    EXPECT_TRUE(Write(mounted.handle, 0, Pattern(4096, 8)));
    ASSERT_TRUE(Read(mounted.handle, 0, data));
    EXPECT_EQ(data, Pattern(4096, 8));
}

TEST_F(DriverRoundTrip, AReadOnlyDiskRefusesWrites) {
    MakeImage(Path("a.img"), "pw", kVolumeSize, kVolumeSize);
    const Bytes before = ReadFile(Path("a.img"));
    StartServer();
    const TestKDiskResult mounted = Mount(Path("a.img"), "pw", true);
    ASSERT_EQ(mounted.status, 0u);
    EXPECT_FALSE(Write(mounted.handle, 0, Pattern(512, 1)));
    Bytes data(512);
    EXPECT_TRUE(Read(mounted.handle, 0, data));
    EXPECT_EQ(ReadFile(Path("a.img")), before);
}

// A mount is made with the rights of the user whose connection sent it, as
// the kernel reported them to the driver; the process id in the request
// decides nothing (it may name a process of root's, or none at all).
TEST_F(DriverRoundTrip, AUserMountsOnlyImagesTheyMayOpen) {
    MakeImage(Path("private.img"), "pw", kVolumeSize, 0, 0600);
    MakeImage(Path("public.img"), "pw", kVolumeSize, 0, 0644);
    StartServer();
    const pid_t rootProcess = ::getpid();
    // Statuses of mounts sent as nobody, over nobody's own connection.
    const auto asNobody = [&](const char* name, bool readOnly) {
        int result[2];
        if (::pipe(result) != 0) return uint32_t(~0u);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(result[0]);
            if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
            auto own = cv::devio::DeviceHandle::Open("\\\\.\\cvdrv");
            const uint32_t status = own ? Mount(Path(name), "pw", readOnly, rootProcess, own.get()).status : ~0u;
            ::_exit(::write(result[1], &status, sizeof status) == sizeof status ? 0 : 1);
        }
        ::close(result[1]);
        uint32_t status = ~0u;
        if (::read(result[0], &status, sizeof status) != sizeof status) status = ~0u;
        ::close(result[0]);
        ::waitpid(child, nullptr, 0);
        return status;
    };
    EXPECT_EQ(asNobody("private.img", true), kMountFailed);
    EXPECT_EQ(asNobody("public.img", false), kMountFailed);  // no write right
    EXPECT_EQ(asNobody("public.img", true), 0u);
    // Root's connection mounts it whatever process the request names.
    EXPECT_EQ(Mount(Path("private.img"), "pw", true, 999999).status, 0u);
}

}  // namespace
}  // namespace cvguard::testing
