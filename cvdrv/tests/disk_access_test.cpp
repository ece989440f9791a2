// Who may do what to a disk, in the test host: the user who mounted a disk
// and root may dismount, move, flush it and read its header and image name;
// any other user only sees it. The mount manager's codes come from the host
// alone. A user's requests to the control worker are bounded, and go with
// the user's connection; so are the disks a user holds.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "cvdrv/disk_codes.h"
#include "cvdrv/kdisk/kdisk_records.h"
#include "tests/support/as_user.h"
#include "cvdrv/tests/disk_host_fixture.h"
#include "cvdrv/tests/record_bytes.h"

namespace cvdrv {
namespace {

using namespace cvdrv::testing;

constexpr uid_t kOwner = 61001;
constexpr uid_t kOther = 61002;
constexpr uint32_t kAccessDenied = 5;

std::vector<uint8_t> LinkName(std::u16string_view name) {
    std::vector<uint8_t> record(2 + name.size() * 2);
    const uint16_t length = static_cast<uint16_t>(name.size() * 2);
    std::memcpy(record.data(), &length, 2);
    std::memcpy(record.data() + 2, name.data(), length);
    return record;
}

// One call on a device as the current user: its Win32 error.
uint32_t CallOn(const char* device, uint32_t code, const std::vector<uint8_t>& input, uint32_t outputLength) {
    auto handle = DeviceHandle::Open(device);
    return handle ? Call(*handle, code, input, outputLength).error : cv::GetLastError();
}

class DiskAccessTest : public DiskDevicesTest {
protected:
    // A disk of `uid`'s on `letter`, mounted through that user's connection.
    void MountAs(uid_t uid, char letter) {
        const int mounted = AsUser(uid, [letter] {
            return CallOn("\\\\.\\cvdrv", IOCTL_DISK_MOUNT_IMAGE,
                          MountImageRecord(uint16_t(letter), u"/images/" + std::u16string(1, char16_t(letter))), 0) == 0
                       ? 0
                       : 1;
        });
        ASSERT_EQ(mounted, 0) << letter;
    }
    // The Win32 error of one call as `uid`.
    uint32_t As(uid_t uid, const char* device, uint32_t code, const std::vector<uint8_t>& input,
                uint32_t outputLength = 0) {
        return uint32_t(AsUser(uid, [&] { return int(CallOn(device, code, input, outputLength)); }));
    }
};

TEST_F(DiskAccessTest, OwnersAndRootChangeADiskOthersOnlySeeIt) {
    ASSERT_NO_FATAL_FAILURE(MountAs(kOwner, 'K'));
    const uint32_t slot = 'K' - 67;
    struct Case {
        const char* what;
        const char* device;
        uint32_t code;
        std::vector<uint8_t> input;
        uint32_t output;
        uint32_t asOther;  // the owner and root get 0
    };
    const std::vector<Case> cases = {
        {"mount map", "\\\\.\\cvdrv", IOCTL_DISK_GET_MOUNT_MAP, {}, 8, 0},
        {"disk information", "\\\\.\\cvdrv", IOCTL_DISK_GET_DISK_INFO, {'K', 0}, 62, 0},
        {"geometry", "\\\\.\\K:", IOCTL_DISK_GET_DRIVE_GEOMETRY, {}, 24, 0},
        {"header", "\\\\.\\cvdrv", IOCTL_DISK_GET_IMAGE_HEADER, {'K'}, 1024, kAccessDenied},
        {"mount information", "\\\\.\\K:", IOCTL_DISK_GET_MOUNT_INFO, {}, 200, kAccessDenied},
        {"mount information's length", "\\\\.\\K:", IOCTL_DISK_GET_MOUNT_INFO, {}, 0, kAccessDenied},
        {"partition type", "\\\\.\\K:", IOCTL_DISK_SET_PARTITION_INFO, {7}, 0, kAccessDenied},
        {"flush", "\\\\.\\cvdrv", IOCTL_DISK_FLUSH_BUFFERS, U32(slot), 4, kAccessDenied},
        {"soft dismount", "\\\\.\\cvdrv", IOCTL_DISK_UNMOUNT, {'K'}, 0, kAccessDenied},
        {"forced dismount", "\\\\.\\cvdrv", IOCTL_DISK_UNMOUNT_FORCED, {'K'}, 0, kAccessDenied},
        {"folder move", "\\\\.\\cvdrv", IOCTL_DISK_MOUNT_FOLDER_CONTROL, FolderControlRecord(2, u"/mnt/k", 'K'), 4,
         kAccessDenied},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(As(kOther, c.device, c.code, c.input, c.output), c.asOther) << c.what;
    }
    EXPECT_EQ(MountMap(), uint64_t{1} << slot) << "the disk stayed where its owner put it";
    for (const Case& c : cases) {
        if (c.code == IOCTL_DISK_UNMOUNT || c.code == IOCTL_DISK_UNMOUNT_FORCED ||
            c.code == IOCTL_DISK_MOUNT_FOLDER_CONTROL) {
            continue;  // below, once
        }
        EXPECT_EQ(As(kOwner, c.device, c.code, c.input, c.output), 0u) << c.what << ", by its owner";
        EXPECT_EQ(CallOn(c.device, c.code, c.input, c.output), 0u) << c.what << ", by root";
    }

    // Moved to a folder slot by its owner: the others see the folder, not
    // where the image lies.
    ASSERT_EQ(As(kOwner, "\\\\.\\cvdrv", IOCTL_DISK_MOUNT_FOLDER_CONTROL, FolderControlRecord(2, u"/mnt/k", 'K'), 4),
              0u);
    const auto imageNameSeen = [](uid_t uid) {
        return AsUser(uid, [] {
            auto handle = DeviceHandle::Open("\\\\.\\cvdrv");
            const Result info =
                handle ? Call(*handle, IOCTL_DISK_GET_MOUNT_INFO_EXTENDED, U32(24), 8209) : Result{1, {}};
            if (info.error != 0 || info.output.size() != 8209) return 2;
            if (std::u16string(reinterpret_cast<const char16_t*>(info.output.data() + 12)) != u"/mnt/k") return 3;
            return std::u16string(reinterpret_cast<const char16_t*>(info.output.data() + 4108)) == u"/images/K" ? 1 : 0;
        });
    };
    EXPECT_EQ(imageNameSeen(kOther), 0);
    EXPECT_EQ(imageNameSeen(kOwner), 1);
    EXPECT_EQ(As(kOther, "\\\\.\\cvdrv", IOCTL_DISK_UNMOUNT_FORCED, {'C' + 24}), kAccessDenied);
    EXPECT_EQ(As(kOwner, "\\\\.\\cvdrv", IOCTL_DISK_UNMOUNT_FORCED, {'C' + 24}), 0u);
    EXPECT_EQ(MountMap(), 0u);
    EXPECT_EQ(disk_.OpenDisks(), 0u);
}

// Link names decide where a file system gets mounted, and a zeroing wipes
// sectors: no handle may send them, the disk owner's and root's included;
// only the host's own mount manager and disk file do.
TEST_F(DiskAccessTest, MountManagerCodesComeOnlyFromTheHost) {
    ASSERT_NO_FATAL_FAILURE(MountAs(kOther, 'L'));
    const std::filesystem::path rootsFolder = Root() / "roots";
    std::filesystem::create_directory(rootsFolder);
    const std::string byDeviceName = "\\Device\\" + DiskFile().filename().string();
    const std::u16string folder = u"\\??\\" + rootsFolder.u16string();
    struct Case {
        uint32_t code;
        std::vector<uint8_t> input;
        uint32_t output;
    };
    const std::vector<Case> cases = {
        {IOCTL_MOUNTDEV_LINK_CREATED, LinkName(folder), 0},
        {IOCTL_MOUNTDEV_LINK_CREATED, LinkName(u"\\DosDevices\\M:"), 0},
        {IOCTL_MOUNTDEV_LINK_DELETED, LinkName(u"\\DosDevices\\L:"), 0},
        {IOCTL_MOUNTDEV_QUERY_UNIQUE_ID, {}, 256},
        {IOCTL_MOUNTDEV_UNIQUE_ID_CHANGE_NOTIFY, {}, 0},
        {IOCTL_MOUNTDEV_QUERY_DEVICE_NAME, {}, 256},
        {IOCTL_MOUNTDEV_QUERY_SUGGESTED_LINK_NAME, {}, 256},
        {IOCTL_DISK_ZERO_RANGE, std::vector<uint8_t>(sizeof(DISK_ZERO_RANGE), 0), 0},
    };
    for (const std::string& device : {std::string("\\\\.\\L:"), byDeviceName}) {
        for (const Case& c : cases) {
            EXPECT_EQ(As(kOther, device.c_str(), c.code, c.input, c.output), kAccessDenied) << device << " " << c.code;
            EXPECT_EQ(CallOn(device.c_str(), c.code, c.input, c.output), kAccessDenied) << device << " " << c.code;
        }
    }
    for (const auto& mount : cv::ReadMountTable()) EXPECT_NE(mount.mount_point, rootsFolder);
    // The disk keeps its letter: its owner reaches it there and dismounts it.
    EXPECT_EQ(As(kOther, "\\\\.\\L:", IOCTL_DISK_GET_MOUNT_INFO, {}, 200), 0u);
    EXPECT_EQ(As(kOther, "\\\\.\\cvdrv", IOCTL_DISK_UNMOUNT_FORCED, {'L'}), 0u);
    EXPECT_EQ(MountMap(), 0u);
    EXPECT_FALSE(DeviceHandle::Open("\\\\.\\L:"));
}

// Nobody takes every drive letter: a user holds at most 8 disks (on letters
// and folder slots together; a moved disk still counts, a dismounted or
// failed one does not), and the last 2 free letters are root's.
TEST_F(DiskAccessTest, AUserHoldsAFewDisksAndTheLastLettersAreRoots) {
    constexpr uid_t kThird = 61003;
    constexpr int kMounted = 0, kRefused = 1, kFailed = 2;
    const auto mount = [](uid_t uid, uint8_t code, std::u16string_view image = u"/images/copy") {
        return AsUser(uid, [code, image] {
            const uint32_t error = CallOn("\\\\.\\cvdrv", IOCTL_DISK_MOUNT_IMAGE, MountImageRecord(code, image), 0);
            return error == 0 ? kMounted : error == 1450 ? kRefused : kFailed;  // 1450: STATUS_INSUFFICIENT_RESOURCES
        });
    };
    for (char letter = 'C'; letter <= 'J'; ++letter) ASSERT_EQ(mount(kOwner, letter), kMounted) << letter;
    EXPECT_EQ(mount(kOwner, 'K'), kRefused) << "a ninth disk";
    ASSERT_EQ(As(kOwner, "\\\\.\\cvdrv", IOCTL_DISK_MOUNT_FOLDER_CONTROL, FolderControlRecord(2, u"/mnt/j", 'J'), 4),
              0u);
    EXPECT_EQ(mount(kOwner, 'K'), kRefused) << "the disk moved to a folder slot still counts";
    ASSERT_EQ(As(kOwner, "\\\\.\\cvdrv", IOCTL_DISK_UNMOUNT, {'C'}), 0u);
    EXPECT_EQ(mount(kOwner, 'K', MemoryDiskService::kRefusedName), kFailed) << "the service refuses it";
    EXPECT_EQ(mount(kOwner, 'K'), kMounted) << "the dismounted disk's share came back, the failed mount took none";

    // The owner's disks are on 7 letters, and J stays linked to the moved
    // one; another user takes 8 more, a third user 6 of the 8 left: the last
    // 2 are root's, though the third user could hold two more disks.
    for (char letter = 'L'; letter <= 'S'; ++letter) ASSERT_EQ(mount(kOther, letter), kMounted) << letter;
    for (const char letter : {'C', 'T', 'U', 'V', 'W', 'X'}) ASSERT_EQ(mount(kThird, letter), kMounted) << letter;
    EXPECT_EQ(mount(kThird, 'Y'), kRefused) << "a letter kept for root";
    EXPECT_EQ(Control(IOCTL_DISK_MOUNT_IMAGE, MountImageRecord('Y', u"/images/roots")).error, 0u);
    EXPECT_EQ(Control(IOCTL_DISK_MOUNT_IMAGE, MountImageRecord('Z', u"/images/roots")).error, 0u);
    const uint64_t everyLetterButJ = ((uint64_t{1} << 24) - 1) & ~(uint64_t{1} << ('J' - 'C'));
    EXPECT_EQ(MountMap(), everyLetterButJ | uint64_t{1} << 24) << "and the folder slot";
}

// Holds the service's answer to mounts of images named "held" (or, once
// asked to, to disk queries) until let go: the control worker, or whoever
// waits for the query with the control mutex held, waits meanwhile.
class HeldServiceTest : public DiskAccessTest {
protected:
    std::vector<uint8_t> Answer(const std::vector<uint8_t>& request) override {
        uint32_t type = 0;
        std::memcpy(&type, request.data(), sizeof(type));
        std::unique_lock held(lock_);
        bool hold = type == KDiskQueryInfo && holdQueries_;
        if (type == KDiskMountImage) {
            auto mount = std::make_unique<KDISK_MOUNT_IMAGE_REQUEST>();
            std::memcpy(mount.get(), request.data(), sizeof(*mount));
            mounted_.emplace_back(mount->FileName);
            hold = mounted_.back().find(u"held") != std::u16string::npos;
        }
        if (hold) {
            holding_ = true;
            changed_.notify_all();
            changed_.wait(held, [this] { return released_; });
        }
        held.unlock();
        return DiskDevicesTest::Answer(request);
    }
    void HoldQueries() {
        std::lock_guard held(lock_);
        holdQueries_ = true;
    }
    void WaitUntilHolding() {
        std::unique_lock held(lock_);
        changed_.wait(held, [this] { return holding_; });
    }
    void Release() {
        std::lock_guard held(lock_);
        released_ = true;
        changed_.notify_all();
    }
    std::vector<std::u16string> Mounted() {
        std::lock_guard held(lock_);
        return mounted_;
    }

    std::mutex lock_;
    std::condition_variable changed_;
    bool holdQueries_ = false;
    bool holding_ = false;
    bool released_ = false;
    std::vector<std::u16string> mounted_;
};

TEST_F(HeldServiceTest, AUsersQueuedRequestsAreBoundedAndGoWithTheirConnection) {
    std::thread rootsMount(
        [this] { EXPECT_EQ(Control(IOCTL_DISK_MOUNT_IMAGE, MountImageRecord('R', u"/held")).error, 0u); });
    WaitUntilHolding();
    // A user queues six mounts behind it: four wait, the rest are refused at
    // once; then the user's connection closes.
    const int queued = AsUser(kOther, [] {
        std::vector<cv::devio::Overlapped> calls(6);  // outlives the handle, which ends them
        auto handle = DeviceHandle::Open("\\\\.\\cvdrv");
        if (!handle) return 99;
        int waiting = 0, refused = 0;
        for (int i = 0; i < 6; ++i) {
            const std::vector<uint8_t> record =
                MountImageRecord(uint16_t('L' + i), u"/queued-" + std::u16string(1, u'0' + i));
            uint32_t returned = 0;
            handle->DeviceIoControl(IOCTL_DISK_MOUNT_IMAGE, record.data(), uint32_t(record.size()), nullptr, 0,
                                    &returned, &calls[i]);
            waiting += cv::GetLastError() == 997;
            refused += cv::GetLastError() == 1450;  // STATUS_INSUFFICIENT_RESOURCES
        }
        return waiting * 10 + refused;
    });
    EXPECT_EQ(queued, 42) << "four waiting, two refused";
    // Root is not bounded: its requests queue as many as it sends.
    std::vector<cv::devio::Overlapped> dismounts(8);
    for (auto& call : dismounts) {
        const uint8_t letter = 'D';
        uint32_t returned = 0;
        control_->DeviceIoControl(IOCTL_DISK_UNMOUNT, &letter, 1, nullptr, 0, &returned, &call);
        EXPECT_EQ(cv::GetLastError(), 997u);
    }
    Release();
    rootsMount.join();
    for (auto& call : dismounts) EXPECT_TRUE(cv::devio::GetOverlappedResult(call, nullptr, true));
    EXPECT_EQ(Mounted(), std::vector<std::u16string>{u"/held"}) << "the closed connection's mounts never ran";
    EXPECT_EQ(MountMap(), uint64_t{1} << ('R' - 67));
    EXPECT_EQ(Control(IOCTL_DISK_UNMOUNT_FORCED, {'R'}).error, 0u);
}

// A user's calls in flight are bounded, however many connections and
// threads they use; root's are not.
TEST_F(HeldServiceTest, AUsersCallsInFlightAreBounded) {
    ASSERT_EQ(Control(IOCTL_DISK_MOUNT_IMAGE, MountImageRecord('R', u"/images/r.img")).error, 0u);
    HoldQueries();
    // Root's disk query holds the control mutex until the service answers:
    // every mount-map call waits for it meanwhile, in flight.
    std::thread rootsQuery([this] { EXPECT_EQ(Control(IOCTL_DISK_GET_DISK_INFO, {'R', 0}, 62).error, 0u); });
    WaitUntilHolding();
    int answers[2];
    ASSERT_EQ(::pipe(answers), 0);
    std::thread user([&] {
        const int refused = AsUser(kOther, [&] {
            std::vector<std::unique_ptr<DeviceHandle>> handles;
            for (int i = 0; i < 5; ++i) handles.push_back(DeviceHandle::Open("\\\\.\\cvdrv"));
            std::atomic<int> refusals{0};
            std::vector<std::thread> callers;
            for (int i = 0; i < 70; ++i) {
                callers.emplace_back([&, i] {
                    const Result map = Call(*handles[i % 5], IOCTL_DISK_GET_MOUNT_MAP, {}, 8);
                    // The refused ones are answered at once: the parent hears when all six were.
                    if (map.error == 1450 && ++refusals == 6 && ::write(answers[1], "r", 1) != 1) ADD_FAILURE();
                });
            }
            for (auto& caller : callers) caller.join();
            return refusals.load();
        });
        EXPECT_EQ(refused, 6);
    });
    char note = 0;
    ASSERT_EQ(::read(answers[0], &note, 1), 1);
    // Root's call is taken while the user's are held up; it waits like theirs.
    std::thread rootsMap([this] { EXPECT_EQ(Control(IOCTL_DISK_GET_MOUNT_MAP, {}, 8).error, 0u); });
    Release();
    rootsQuery.join();
    rootsMap.join();
    user.join();
    ::close(answers[0]);
    ::close(answers[1]);
    EXPECT_EQ(Control(IOCTL_DISK_UNMOUNT_FORCED, {'R'}).error, 0u);
}

}  // namespace
}  // namespace cvdrv
