// A disk whose storage hangs holds up no other disk: its mount and its
// dismount touch its image under no lock another disk's requests need, so
// another image mounts meanwhile.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "cvguard/tests/disk_server_fixture.h"
#include "platform/files/file_calls.h"

namespace cvguard::testing {
namespace {

using namespace cvdrv;
using namespace std::chrono_literals;

constexpr uint64_t kVolumeSize = 256 * 1024;

// The file calls of this process, but the syncs of one file (and with
// `reads` its reads too) wait until the storage is let go, as on a frozen or
// lost file system.
class HangingFile {
public:
    // Installs the file-call layer, then records the image's inode and arms the hang; the state is
    // static because the captureless calls in kCalls can reach nothing else, so only one
    // HangingFile works at a time. Clearing waiting_ keeps a blocked call from an earlier row from
    // counting.
    HangingFile(const std::filesystem::path& path, bool reads) : layer_(kCalls) {
        struct stat info {};
        ::stat(path.c_str(), &info);
        std::lock_guard held(lock_);
        inode_ = info.st_ino;
        hanging_ = true;
        reads_ = reads;
        waiting_ = false;
    }
    // Lets any blocked call go before the layer member is removed.
    ~HangingFile() { LetGo(); }
    // True once a call on the image has blocked; false after 30 seconds with none.
    static bool AwaitWaiting() {
        std::unique_lock held(lock_);
        return changed_.wait_for(held, 30s, [] { return waiting_; });
    }
    // Wakes every blocked call, and later calls on the image pass straight through.
    static void LetGo() {
        std::lock_guard held(lock_);
        hanging_ = false;
        changed_.notify_all();
    }

private:
    // Matches by inode, so a descriptor opened on the image under any path is caught; if fstat
    // fails the call goes on unheld. A read is held only when reads were asked for; a sync always
    // is.
    static void Hang(int fd, bool read) {
        struct stat info {};
        if (::fstat(fd, &info) != 0) return;
        std::unique_lock held(lock_);
        // The wait releases lock_, so AwaitWaiting and LetGo can run while this call is held.
        if (info.st_ino == inode_ && hanging_ && (!read || reads_)) {
            waiting_ = true;
            changed_.notify_all();
            changed_.wait(held, [] { return !hanging_; });
        }
    }
    // In the order pread, pwrite, fdatasync, fsync, each passing to the system's call; writes
    // never hang.
    static constexpr cv::files::FileCalls kCalls{
        [](int fd, void* data, size_t size, off_t offset) {
            Hang(fd, true);
            return cv::files::SystemFileCalls().pread(fd, data, size, offset);
        },
        [](int fd, const void* data, size_t size, off_t offset) {
            return cv::files::SystemFileCalls().pwrite(fd, data, size, offset);
        },
        [](int fd) {
            Hang(fd, false);
            return cv::files::SystemFileCalls().fdatasync(fd);
        },
        [](int fd) {
            Hang(fd, false);
            return cv::files::SystemFileCalls().fsync(fd);
        },
    };
    static inline std::mutex lock_;
    static inline std::condition_variable changed_;
    static inline ino_t inode_ = 0;
    static inline bool hanging_ = false;
    static inline bool reads_ = false;
    static inline bool waiting_ = false;
    cv::files::ScopedFileCalls layer_;
};

class HangingStorage : public DiskServerTest {
protected:
    // A request through the dispatcher, as the driver's calls arrive.
    uint32_t Dispatch(void* request, uint32_t length, void* reply, uint32_t replyLength) {
        // The caller is this process, with its own pid, uid and gid.
        const cv::devio::CallRequester self{uint32_t(::getpid()), ::getuid(), ::getgid(), {}};
        CallContext context{0, nullptr, 0, &self};
        uint32_t answered = replyLength;
        server_.ProcessInvertedCall(&context, static_cast<uint8_t*>(request), length, static_cast<uint8_t*>(reply),
                                    answered);
        // The status is read from the reply's first four bytes.
        uint32_t status = 0;
        std::memcpy(&status, reply, sizeof(status));
        return status;
    }
    uint32_t DispatchMount(const std::filesystem::path& image) {
        // Zeroed first so the copied name, which carries no terminator, ends in zeros, and every
        // field not set here is zero.
        auto request = std::make_unique<KDISK_MOUNT_IMAGE_REQUEST>();
        std::memset(request.get(), 0, sizeof(*request));
        request->Type = KDiskMountImage;
        const std::u16string name = u"\\??\\" + image.u16string();
        std::memcpy(request->FileName, name.data(), name.size() * 2);
        // The same password as MakeImage gives both images.
        const Bytes key = Material("pw");
        request->KeyLength = uint32_t(key.size());
        std::memcpy(request->Key, key.data(), key.size());
        KDISK_MOUNT_REPLY reply{};
        return Dispatch(request.get(), sizeof(*request), &reply, sizeof(reply));
    }
    uint32_t DispatchUnmount(uint64_t handle) {
        KDISK_HANDLE_REQUEST request{KDiskUnmount, handle};
        uint32_t reply = 0;
        return Dispatch(&request, sizeof(request), &reply, sizeof(reply));
    }
};

// Rows: the storage of one image hangs under its dismount (the sync before
// the close) or under its mount (the header read).
TEST_F(HangingStorage, OneImageWhoseStorageHangsHoldsUpNoOtherMount) {
    struct Row {
        const char* what;
        bool mounting;
    };
    for (const Row& row : {Row{"a dismount syncing its image", false}, Row{"a mount reading its header", true}}) {
        SCOPED_TRACE(row.what);
        // Each row uses its own pair of images, so the second row does not find the first row's
        // files.
        const std::string prefix = row.mounting ? "mount-" : "dismount-";
        const std::filesystem::path hungImage = root_.path() / (prefix + "hung.img");
        const std::filesystem::path otherImage = root_.path() / (prefix + "other.img");
        MakeImage(hungImage, "pw", kVolumeSize, kVolumeSize);
        MakeImage(otherImage, "pw", kVolumeSize, kVolumeSize);
        uint64_t hung = 0;
        // The dismount row mounts and writes before the hang is armed, so that mount runs unheld
        // and its image has written data when the dismount syncs it.
        if (!row.mounting) {
            ASSERT_EQ(Mount(hungImage, "pw", false, hung), 0u);
            ASSERT_TRUE(Write(hung, 0, Pattern(4096, 1)));
        }
        // In the mount row reads hang too, so the mount is held at its header read.
        HangingFile storage(hungImage, row.mounting);
        auto stuck = std::async(std::launch::async,
                                [&] { return row.mounting ? DispatchMount(hungImage) : DispatchUnmount(hung); });
        // The other mount starts only once the hung call is known to be blocked.
        ASSERT_TRUE(HangingFile::AwaitWaiting()) << "the storage was never asked";

        auto mount = std::async(std::launch::async, [&] { return DispatchMount(otherImage); });
        const bool mounted = mount.wait_for(30s) == std::future_status::ready;
        // Let go before the results are taken, so that get on either future can return.
        HangingFile::LetGo();
        EXPECT_TRUE(mounted) << "the other mount waited for the hung storage";
        EXPECT_EQ(mount.get(), 0u);
        // Once let go, the held call also completes with status 0.
        EXPECT_EQ(stuck.get(), 0u);
    }
}

}  // namespace
}  // namespace cvguard::testing
