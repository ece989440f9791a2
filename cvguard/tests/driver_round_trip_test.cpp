// The server against a driver host in another process: the test host's own
// control codes start the driver's disk requests (mount, read, write,
// unmount), the server in this process answers them from image files.
#include <gtest/gtest.h>
#include <signal.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <thread>

#include "cvdrv/cvdrv_ioctl.h"
#include "cvdrv/kdisk/kdisk_records.h"
#include "tests/support/driver_host_process.h"
#include "tests/support/driver_test_codes.h"
#include "cvguard/disk/disk_api_server.h"
#include "tests/support/image_fixture.h"
#include "cvguard/tests/watched_file_calls.h"
#include "platform/base/last_error.h"
#include "platform/base/unique_fd.h"
#include "platform/devio/device_handle.h"
#include "platform/files/share_file.h"
#include "tests/support/build_paths.h"

namespace cvguard::testing {
namespace {

using namespace cvdrv::testing;

constexpr uint64_t kVolumeSize = 1 << 20;

// Whether two files hold the same bytes: their sizes, and every range that
// holds data in either (holes read as zeros in both).
bool SameContent(const std::filesystem::path& a, const std::filesystem::path& b) {
    if (std::filesystem::file_size(a) != std::filesystem::file_size(b)) return false;
    const off_t size = off_t(std::filesystem::file_size(a));
    const cv::UniqueFd first(::open(a.c_str(), O_RDONLY | O_CLOEXEC)), second(::open(b.c_str(), O_RDONLY | O_CLOEXEC));
    std::vector<char> x(1 << 16), y(1 << 16);
    for (const int walked : {first.get(), second.get()}) {
        for (off_t at = ::lseek(walked, 0, SEEK_DATA); at >= 0 && at < size; at = ::lseek(walked, at, SEEK_DATA)) {
            const off_t end = std::min(::lseek(walked, at, SEEK_HOLE), size);
            for (; at < end; at += off_t(x.size())) {
                const size_t length = size_t(std::min<off_t>(off_t(x.size()), end - at));
                if (::pread(first.get(), x.data(), length, at) != ssize_t(length) ||
                    ::pread(second.get(), y.data(), length, at) != ssize_t(length) ||
                    !std::equal(x.begin(), x.begin() + ptrdiff_t(length), y.begin())) {
                    return false;
                }
            }
            at = end;
        }
    }
    return true;
}

const std::string kTestHost = cv::testing::TestBinDir() + "/cvdrv_test_host";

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
        Crypt_InitA((cv::testing::DistDir() + "/CryptPlugins").c_str());
    }
    void StartServer() {
        Crypt_End();
        server_ = std::make_unique<CInvertedCallDiskAPIServer>(cv::testing::DistDir() + "/CryptPlugins");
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

// A backup copy through the driver: the caller learns whether the copy was
// made; a refused or failed one keeps the old backup as it was.
TEST_F(DriverRoundTrip, ABackupIsMadeWholeOrNotAtAll) {
    namespace fs = std::filesystem;
    StartServer();
    const auto backupOf = [this](const fs::path& image, const fs::path& backup) {
        const std::u16string imageName = image.u16string(), backupName = backup.u16string();
        const uint32_t size = uint32_t(16 + 2 * (imageName.size() + 1) + 2 * (backupName.size() + 1));
        Bytes record(size, 0);
        // Each length counts its name's terminator: the backup's name begins that many characters on.
        const uint32_t head[4] = {size, 0, uint32_t(imageName.size() + 1), uint32_t(backupName.size() + 1)};
        std::memcpy(record.data(), head, sizeof(head));
        std::memcpy(record.data() + 16, imageName.data(), imageName.size() * 2);
        std::memcpy(record.data() + 16 + 2 * (imageName.size() + 1), backupName.data(), backupName.size() * 2);
        uint32_t returned = 0;
        const bool made =
            client_->DeviceIoControl(cvdrv::IOCTL_DISK_BACKUP_COPY, record.data(), size, nullptr, 0, &returned);
        EXPECT_EQ(made ? 0u : cv::GetLastError(), made ? 0u : 31u) << "STATUS_UNSUCCESSFUL";
        return made;
    };

    // A sparse image of 5 GiB with data at its start, middle and end.
    const fs::path image = Path("big.img");
    { std::ofstream(image, std::ios::binary).put('x'); }
    fs::resize_file(image, uint64_t{5} << 30);
    const Bytes pieces = Pattern(70000, 4);
    for (const uint64_t at : {uint64_t{1}, uint64_t{3} << 29, (uint64_t{5} << 30) - pieces.size()}) {
        cv::files::File file;
        ASSERT_EQ(cv::files::File::Open(image, cv::files::kWrite, cv::files::kShareRead,
                                        cv::files::Disposition::kOpenExisting, file),
                  0u);
        ASSERT_EQ(file.WriteAt(at, pieces.data(), pieces.size(), nullptr), 0u);
    }
    const fs::path backup = Path("big.bak");
    WriteFile(backup, Pattern(100, 9));
    ASSERT_TRUE(backupOf(image, backup));
    EXPECT_TRUE(SameContent(image, backup));
    EXPECT_EQ(fs::status(backup).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    struct stat info {};
    ASSERT_EQ(::stat(backup.c_str(), &info), 0);
    EXPECT_LT(uint64_t(info.st_blocks) * 512, uint64_t{1} << 20) << "the holes stay holes";

    // Refused, each keeping the old backup: a writable-mounted image, a
    // missing image, a link at the image's name, a missing folder.
    MakeImage(Path("a.img"), "pw", kVolumeSize, kVolumeSize);
    const fs::path old = Path("a.bak");
    WriteFile(old, Pattern(100, 7));
    const TestKDiskResult mounted = Mount(Path("a.img"), "pw", false);
    ASSERT_EQ(mounted.status, 0u);
    EXPECT_FALSE(backupOf(Path("a.img"), old)) << "mounted writable";
    EXPECT_EQ(ReadFile(old), Pattern(100, 7));
    EXPECT_EQ(Unmount(mounted.handle), 0u);
    const TestKDiskResult readOnly = Mount(Path("a.img"), "pw", true);
    ASSERT_EQ(readOnly.status, 0u);
    EXPECT_TRUE(backupOf(Path("a.img"), old)) << "mounted read-only";
    EXPECT_TRUE(SameContent(Path("a.img"), old));
    EXPECT_EQ(Unmount(readOnly.handle), 0u);
    WriteFile(old, Pattern(100, 7));
    EXPECT_FALSE(backupOf(Path("missing.img"), old));
    fs::create_symlink(Path("a.img"), Path("link.img"));
    EXPECT_FALSE(backupOf(Path("link.img"), old)) << "a link at the image's name";
    EXPECT_EQ(ReadFile(old), Pattern(100, 7));
    EXPECT_FALSE(backupOf(Path("a.img"), Path("no such folder/a.bak")));
    // A link at the backup's name is replaced, never followed.
    fs::create_symlink(old, Path("planted.bak"));
    EXPECT_TRUE(backupOf(Path("a.img"), Path("planted.bak")));
    EXPECT_FALSE(fs::is_symlink(Path("planted.bak")));
    EXPECT_EQ(ReadFile(old), Pattern(100, 7));
    for (const fs::directory_entry& entry : fs::directory_iterator(host_->root())) {
        EXPECT_EQ(entry.path().filename().string().find(".new"), std::string::npos) << "no temporary file stays";
    }
}

// The server's calls spread over several connections to the driver, each
// read by threads of its own: transfers of many threads at once, of every
// length up to several write pieces, each come back with their own bytes.
TEST_F(DriverRoundTrip, TransfersOfManyThreadsAtOnceKeepTheirOwnData) {
    constexpr size_t kThreads = 24;
    constexpr uint64_t kRegion = 1 << 20;
    MakeImage(Path("a.img"), "pw", kThreads * kRegion, kThreads * kRegion);
    StartServer();
    const TestKDiskResult mounted = Mount(Path("a.img"), "pw", false);
    ASSERT_EQ(mounted.status, 0u);
    std::vector<std::future<std::string>> done;
    for (size_t t = 0; t < kThreads; ++t) {
        done.push_back(std::async(std::launch::async, [&, t]() -> std::string {
            for (size_t round = 0; round < 6; ++round) {
                // 512 bytes to a little over two pieces of 128 KiB.
                const size_t length = 512 * (1 + (t * 37 + round * 101) % 560);
                const uint64_t at = t * kRegion + 512 * ((t + round) % 64);
                const Bytes data = Pattern(length, uint8_t(t * 8 + round));
                Bytes back(length);
                if (!Write(mounted.handle, at, data) || !Read(mounted.handle, at, back)) return "transfer failed";
                if (back != data) return "other bytes came back";
            }
            return "";
        }));
    }
    for (size_t t = 0; t < kThreads; ++t) EXPECT_EQ(done[t].get(), "") << "thread " << t;
    EXPECT_EQ(Unmount(mounted.handle), 0u);
}

// Every connection of the server ends with the driver host; the service
// hears of it once.
TEST_F(DriverRoundTrip, AServerHearsOnceThatTheDriverWentAway) {
    StartServer();
    std::atomic<int> heard{0};
    server_->SetDriverLostHandler([&heard] { heard.fetch_add(1); });
    client_.reset();
    EXPECT_EQ(host_->Stop(), 0);
    for (int i = 0; i < 500 && heard.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // room for more reports that must not come
    EXPECT_EQ(heard.load(), 1);
}

// The service manager reports the driver running before its device opens.
TEST_F(DriverRoundTrip, AServerStartedBeforeTheDriverWaitsForItsDevice) {
    MakeImage(Path("a.img"), "pw", kVolumeSize, kVolumeSize);
    client_.reset();
    host_->Stop();
    Crypt_End();
    server_ = std::make_unique<CInvertedCallDiskAPIServer>(cv::testing::DistDir() + "/CryptPlugins");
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
    EXPECT_EQ(Mount(Path("empty.img"), "pw", false).status, cvdrv::KDISK_HEADER_CUT);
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
