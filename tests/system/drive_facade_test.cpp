// The drive facade and the mount library as the management program uses
// them: the driver host and the mount service run as root, the program as a
// user. New FAT and NTFS images made, mounted and formatted; soft and forced
// dismounts; mounts on a user's empty folder; the refusals; an NTFS image
// shrunk; the question about a disk in use answered from another thread;
// everything dismounted while a new image is being filled; what each slot
// tells its user; creations refused or cancelled; a partition of a loop
// device mounted by its volume name. Needs root, FUSE, loop devices,
// mkfs.fat, mkfs.ntfs and the FUSE drivers fusefat and ntfs-3g.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include "cryptplugins/cvalgopen/cvalgopen_guids.h"
#include "cvcipher/crypt_api.h"
#include "tests/support/scoped_state_root.h"
#include "platform/base/win32_errors.h"
#include "tests/support/system_requirements.h"
#include "platform/mountmgr/tool_process.h"
#include "platform/volumes/drive_letters.h"
#include "platform/volumes/partition_volumes.h"
#include "platform/volumes/volume_names.h"
#include "rtlib/logger.h"
#include "tests/system/child_process.h"
#include "tests/system/facade_requests.h"
#include "tests/system/mount_client.h"
#include "tests/system/service_stack.h"
#include "tests/system/text_files.h"
#include "tests/system/user_programs.h"
#include "client/drives/virtual_driver.h"
#include "volume/helpers/program_context.h"
#include "tests/support/recording_boxes.h"
#include "volume/image_crypt.h"
#include "volume/imagefile/create_image.h"
#include "client/mount/format_drive.h"
#include "client/mount/mount_library.h"
#include "client/mount/volume_mount_points.h"
#include "tests/support/build_paths.h"
#include "tests/support/sync_file_system.h"

namespace cv::system_test {
namespace {

namespace fs = std::filesystem;
using volume::CVirtualDriver;
using volume::CVIsSlotMounted;
using volume::VirtualDrive;
using volume::VirtualDriver;

// The one password every image here is created and mounted with; PasswordKeyMaterial turns it into
// the key bytes that each facade call is handed.
constexpr const char* kPassword = "facade";
// Two unprivileged uids: kUser drives the tests, and kOther owns the disks that kUser must neither
// see nor dismount.
constexpr uid_t kUser = 61041, kOther = 61042;
// Slot numbers used for the letters Z:, Y: and X:; the first creation is expected to land in kZ,
// the highest free one, and the next in kY.
constexpr int kZ = 23, kY = 22, kX = 21;

// Deterministic bytes: the same size and seed always give the same text, so data written to a disk
// can be compared after a remount or a shrink. Each char keeps the low byte of a 32-bit draw.
std::string RandomText(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string text(size, '\0');
    for (char& c : text) c = static_cast<char>(random());
    return text;
}

// Bytes the file really occupies on the host, from st_blocks in 512-byte units, not its apparent
// size, so an image with holes reports less than file_size. A failed stat yields 0.
uint64_t AllocatedBytes(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? uint64_t(info.st_blocks) * 512 : 0;
}

// Waits (bounded) for a flag another thread sets.
class Signal {
public:
    // The flag is set under the lock, so a waiter between its predicate check and its wait cannot
    // miss the notification; the flag is never cleared, so later Awaits return at once.
    void Set() {
        std::lock_guard held(lock_);
        set_ = true;
        changed_.notify_all();
    }
    // True once Set has run, false if 60 seconds pass first; callers treat false as a failure
    // rather than blocking the test forever.
    bool Await() {
        std::unique_lock held(lock_);
        return changed_.wait_for(held, std::chrono::seconds(60), [this] { return set_; });
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool set_ = false;
};

// Builds on UserProgramsTest with the two uids; user work runs through As(uid, fn), whose uint32_t
// result each test compares with 0 or an expected status.
class DriveFacadeTest : public UserProgramsTest<kUser, kOther> {
protected:
    void SetUp() override {
        UserProgramsTest::SetUp();
        // Images and folders are put in the user's home so the user owns them.
        home_ = programs_.home();
    }
    void TearDown() override {
        // Only the protected-disk test sets bind_; its bind mount of Z: is detached lazily before
        // the base teardown, so a mount that is still busy does not hold the drive's folder.
        if (!bind_.empty()) ::umount2(bind_.c_str(), MNT_DETACH);
        UserProgramsTest::TearDown();
    }

    // A folder of the user's home, made by them.
    fs::path UserFolder(const std::string& name, uid_t owner = kUser) const {
        // create_directories does nothing if the folder exists; owner 0 gives root's folder for
        // the refusal cases. EXPECT is used because the helper must return a value.
        fs::path folder = home_ / name;
        fs::create_directories(folder);
        EXPECT_EQ(::chown(folder.c_str(), owner, owner), 0);
        return folder;
    }

    // Creates, formats and mounts a new image through the facade; request.Slot receives the slot
    // the new disk got, so callers can check which letter was chosen. Returns 0 or a drive status,
    // and the progress callback can cancel a phase by returning false.
    static int Create(const fs::path& image, uint64_t bytes, int sizeMode, int fileSystem, VirtualDrive& request,
                      const volume::ImageProgress& progress = nullptr) {
        const std::vector<uint8_t> key = PasswordKeyMaterial(kPassword);
        request.ImagePath = image.string();
        return VirtualDriver().Create(AesImageRequest(image, bytes, uint32_t(sizeMode), uint32_t(fileSystem)),
                                      {key.data(), uint32_t(key.size())}, progress, request.Slot);
    }
    // Slot -1 with a folder leaves the choice to the driver, which reports it in mountedSlot; an
    // empty folder mounts the disk on the slot's letter.
    static int Mount(const fs::path& image, int slot, const fs::path& folder, int* mountedSlot = nullptr) {
        const std::vector<uint8_t> key = PasswordKeyMaterial(kPassword);
        return VirtualDriver().Mount({.slot = slot,
                                      .folder = folder.string(),
                                      .imagePath = image.string(),
                                      .keyMode = volume::kKeyModePassword,
                                      .key = {key.data(), uint32_t(key.size())}},
                                     mountedSlot);
    }
    // A new FAT image of the user's, formatted through the facade and left dismounted.
    fs::path FormattedImage(const std::string& name, int fileSystem = volume::kNewFileSystemFat,
                            uint64_t bytes = 16 << 20) {
        // Created as kUser, so the file is the user's. A status of 100 + n marks a failed
        // creation, and any other nonzero value is the dismount's.
        fs::path image = home_ / name;
        EXPECT_EQ(As(kUser,
                     [&]() -> uint32_t {
                         VirtualDrive request;
                         if (const int made = Create(image, bytes, volume::kSizeSparse, fileSystem, request)) {
                             return 100 + made;
                         }
                         // Creation leaves the disk mounted; false is the forced dismount, which
                         // the first test shows a held file cannot stop.
                         return VirtualDriver().Unmount(request.Slot, false);
                     }),
                  0u);
        return image;
    }

    fs::path home_, bind_;
};

// Each step inside As returns its own code, so a failure names the step that broke: 100 + status
// or 200 + status for the creations, 2 to 8 for the checks after them.
TEST_F(DriveFacadeTest, NewImagesAreMountedFormattedListedAndDismounted) {
    const fs::path fat = home_ / "fat.grd", ntfs = home_ / "ntfs.grd";
    ASSERT_EQ(
        As(kUser,
           [&]() -> uint32_t {
               VirtualDrive first, second;
               if (const int made = Create(fat, 16 << 20, volume::kSizeAllocate, volume::kNewFileSystemFat, first)) {
                   return 100 + made;
               }
               // The highest free letter, and the next; NTFS of exactly 3 MB is accepted.
               if (first.Slot != kZ) return 2;
               if (const int made =
                       Create(ntfs, 0x300000, volume::kSizeRandomFill, volume::kNewFileSystemNtfs, second)) {
                   return 200 + made;
               }
               if (second.Slot != kY) return 3;
               // Writing on both letters shows that each disk was formatted as well as mounted.
               if (!WriteText(DriveFolder('Z') / "a.txt", "on fat") ||
                   !WriteText(DriveFolder('Y') / "b.txt", "on ntfs")) {
                   return 4;
               }
               const std::vector<VirtualDrive> listed = VirtualDriver().GetMountedImages();
               if (listed.size() != 2) return 5;
               for (const VirtualDrive& drive : listed) {
                   // Both disks carry the default label and nonzero sizes for the volume, header
                   // and image; MountFolder is the letter form "Z:" or "Y:".
                   if (drive.VolumeLabel != "New Disk" || drive.TotalBytes == 0 || drive.HeaderLength == 0 ||
                       drive.ImageFileSize == 0 || drive.MountFolder != (drive.Slot == kZ ? "Z:" : "Y:")) {
                       return 6;
                   }
               }
               // The drives mask is not indexed like the slots: with kZ and kY mounted, exactly
               // bits 25 and 24 are expected.
               if (!VirtualDriver().IsImageMounted(fat.c_str()) ||
                   VirtualDriver().GetMountedDrivesMask() != ((1u << 25) | (1u << 24))) {
                   return 7;
               }
               volume::VolumeInformation information;
               // Asked with the backslash form of the root; NTFS was requested for Y: only.
               if (volume::GetVolumeInformation("Y:\\", information) != 0 || information.fileSystem != "NTFS") {
                   return 8;
               }
               return 0;
           }),
        0u);
    // The service runs as root, yet the new image must end up private to the user: mode 0600 and
    // owned by kUser.
    struct stat image {};
    ASSERT_EQ(::stat(fat.c_str(), &image), 0);
    EXPECT_EQ(image.st_mode & 07777, 0600u);
    EXPECT_EQ(image.st_uid, kUser);

    // A file open on the disk: the soft dismount is refused after its pause, the forced one is not.
    {
        // HoldOpen keeps the file open from a process of kUser's until Finish.
        const auto holder = HoldOpen(kUser, DriveFolder('Z') / "a.txt");
        // With true the request is refused with kDriveInUse and the disk stays; with false it is
        // dismounted while the file is still held, and the holder still finishes with 0.
        EXPECT_EQ(As(kUser, [] { return uint32_t(VirtualDriver().Unmount(kZ, true)); }), uint32_t(volume::kDriveInUse));
        EXPECT_TRUE(IsMountRoot(DriveFolder('Z')));
        EXPECT_EQ(As(kUser, [] { return uint32_t(VirtualDriver().Unmount(kZ, false)); }), 0u);
        EXPECT_EQ(holder->Finish(), 0u);
    }
    EXPECT_FALSE(IsMountRoot(DriveFolder('Z')));
    EXPECT_EQ(As(kUser,
                 [&]() -> uint32_t {
                     // An empty folder puts the image back on X:, not on its old letter, and the
                     // file written on Z: reads back.
                     if (const int mounted = Mount(fat, kX, {})) return 100 + mounted;
                     if (Text(DriveFolder('X') / "a.txt") != "on fat") return 2;
                     return uint32_t(VirtualDriver().UnmountAll(true));
                 }),
              0u);
    // MountMap reads the driver's map as root; 0 means UnmountAll left no slot behind.
    EXPECT_EQ(MountMap(), 0u);
    const std::string log = Logs();
    // Each line must appear somewhere in the log, in any order: the in-use refusal, the shell
    // notices and UnmountAll's final status.
    for (const char* line :
         {"Create successful", "Create drive '", "Unmount drive 'Z:': Drive in use", "Shell notice: drive Z: arrived",
          "Shell notice: drive X: removed", "UnmountAll complete with status 0"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line;
    }
}

// A folder mount takes a slot above the letter range, refusals leave the map unchanged, a busy
// folder is kept, and a dismount empties the folder again.
TEST_F(DriveFacadeTest, FolderMountsAreTheUsersAndGoWithTheirDisks) {
    const fs::path image = FormattedImage("folder.grd");
    const fs::path second = FormattedImage("second.grd");
    const fs::path folder = UserFolder("mnt");
    const fs::path full = UserFolder("full");
    WriteText(full / "here.txt", "x");
    // Owned by root although it sits in the user's home.
    const fs::path rootsFolder = UserFolder("roots", 0);
    ASSERT_EQ(As(kUser,
                 [&]() -> uint32_t {
                     int mounted = -1;
                     if (const int status = Mount(image, -1, folder, &mounted)) return 100 + status;
                     // The slot's mount point name must be the folder path exactly as given.
                     const bool inFolder = volume::GetSlotMountPointName(mounted) == folder.string();
                     if (mounted < volume::kLetterSlots || !inFolder) return 2;
                     return WriteText(folder / "b.txt", "in the folder") ? 0 : 3;
                 }),
              0u);
    int slot = -1;
    // The scan keeps the highest set bit from kLetterSlots up, and the check below requires it to
    // be the only bit, so no letter slot stayed in use.
    const uint64_t map = MountMap();
    for (int s = volume::kLetterSlots; s < volume::kDriverSlots; ++s) {
        if ((map >> s) & 1) slot = s;
    }
    ASSERT_GE(slot, volume::kLetterSlots);
    EXPECT_EQ(map, uint64_t{1} << slot) << "the temporary letter is gone";
    EXPECT_EQ(LogicalDrives(), 0b111u);
    EXPECT_TRUE(IsMountRoot(folder));

    // The same folder again, a full folder, root's folder: nothing mounted.
    EXPECT_EQ(As(kUser, [&] { return uint32_t(Mount(second, -1, folder)); }), uint32_t(volume::kDriveFolderInUse));
    EXPECT_EQ(As(kUser, [&] { return uint32_t(Mount(second, -1, full)); }), uint32_t(volume::kDriveBadFolder));
    EXPECT_EQ(As(kUser, [&] { return uint32_t(Mount(second, -1, rootsFolder)); }), uint32_t(volume::kDriveBadFolder));
    EXPECT_EQ(As(kUser,
                 [&] {
                     // The lower-level call is given a drive character past 'Z' together with the
                     // full folder, and it refuses with its own status, kMountBadFolder.
                     return uint32_t(volume::CVMount('Z' + 5, second.c_str(), 0, 0, 1, nullptr, "x", 2, nullptr,
                                                     full.c_str(), nullptr));
                 }),
              uint32_t(volume::kMountBadFolder));
    // None of the four refused mounts took a slot.
    EXPECT_EQ(MountMap(), uint64_t{1} << slot);

    // Busy: both the disk and its folder stay.
    {
        const auto holder = HoldOpen(kUser, folder / "b.txt");
        // An open file stops the dismount, and the disk and its folder both stay.
        EXPECT_EQ(As(kUser, [&] { return uint32_t(VirtualDriver().UnmountMountPoint(folder.c_str(), true)); }),
                  uint32_t(volume::kDriveInUse));
        EXPECT_TRUE(IsMountRoot(folder));
        EXPECT_EQ(MountMap(), uint64_t{1} << slot);
        EXPECT_EQ(holder->Finish(), 0u);
    }
    // A trailing slash names the same mount point.
    EXPECT_EQ(
        As(kUser, [&] { return uint32_t(VirtualDriver().UnmountMountPoint((folder.string() + "/").c_str(), true)); }),
        0u);
    EXPECT_FALSE(IsMountRoot(folder));
    EXPECT_TRUE(fs::is_empty(folder));
    EXPECT_EQ(MountMap(), 0u);
    // Asked again once the folder is empty, the call reports kDriveFolderNotMounted, not success.
    EXPECT_EQ(As(kUser, [&] { return uint32_t(VirtualDriver().UnmountMountPoint(folder.c_str(), true)); }),
              uint32_t(volume::kDriveFolderNotMounted));
    // Back again, the file is there.
    EXPECT_EQ(As(kUser,
                 [&]() -> uint32_t {
                     if (const int status = Mount(image, -1, folder)) return 100 + status;
                     if (Text(folder / "b.txt") != "in the folder") return 2;
                     return uint32_t(VirtualDriver().UnmountAll(false));
                 }),
              0u);
}

// The refusals are matched on the file and on the disk it lies on, not on the path string.
TEST_F(DriveFacadeTest, TheSameImageAndImagesOnOurDisksAreRefused) {
    const fs::path image = FormattedImage("one.grd");
    const fs::path inner = FormattedImage("inner.grd", volume::kNewFileSystemFat, 4 << 20);
    // A hard link gives a second path to the same file, and that path must count as the mounted
    // image.
    ASSERT_EQ(::link(image.c_str(), (home_ / "linked.grd").c_str()), 0);
    ASSERT_EQ(As(kUser,
                 [&]() -> uint32_t {
                     if (const int status = Mount(image, kZ, {})) return 100 + status;
                     // An image inside the mounted disk.
                     return WriteText(DriveFolder('Z') / "inner.grd", Text(inner)) ? 0 : 2;
                 }),
              0u);
    // bind_ is set before mounting, so TearDown detaches it even if a check below fails.
    bind_ = root_.path() / "bind";
    fs::create_directories(bind_);
    // The same disk, reached through another path outside the drive's folder.
    ASSERT_EQ(::mount(DriveFolder('Z').c_str(), bind_.c_str(), nullptr, MS_BIND, nullptr), 0);
    EXPECT_EQ(As(kUser,
                 [&]() -> uint32_t {
                     // The cases run in order; a mismatch returns 1000 × (case number) + the
                     // status received, e.g. 3000 + status for the inner image on the busy kZ.
                     const struct {
                         fs::path image;
                         int slot;
                         int status;
                     } cases[] = {
                         {home_ / "linked.grd", kY, volume::kDriveAlreadyMounted},
                         {image, kY, volume::kDriveAlreadyMounted},
                         {inner, kZ, volume::kDriveLetterInUse},
                         {DriveFolder('Z') / "inner.grd", kY, volume::kDriveOnProtectedDisk},
                         {bind_ / "inner.grd", kY, volume::kDriveOnProtectedDisk},
                         {"relative.grd", kY, volume::kDriveCannotOpen},
                         {home_ / "missing.grd", kY, volume::kDriveCannotOpen},
                     };
                     for (size_t i = 0; i < std::size(cases); ++i) {
                         if (const int status = Mount(cases[i].image, cases[i].slot, {}); status != cases[i].status) {
                             return uint32_t(1000 * (i + 1) + status);
                         }
                     }
                     // The link path still reports the image as mounted.
                     return VirtualDriver().IsImageMounted((home_ / "linked.grd").c_str()) ? 0u : 1u;
                 }),
              0u);
    // The refused mounts left only kZ in use.
    EXPECT_EQ(MountMap(), uint64_t{1} << kZ);
}

// An image cut while no disk of it was mounted: its disk mounts read-only
// only (the driver host passes the service's refusal on as its own status),
// and the files that are still whole read back from it.
TEST_F(DriveFacadeTest, ACutImageMountsReadOnlyOnlyAndItsWholeFilesReadBack) {
    // A 16 MiB sparse FAT image.
    const fs::path image = FormattedImage("cut.grd");
    const std::string text(50000, 'w');
    ASSERT_EQ(As(kUser,
                 [&]() -> uint32_t {
                     if (const int status = Mount(image, kZ, {})) return 100 + status;
                     if (!WriteText(DriveFolder('Z') / "whole.txt", text)) return 2;
                     // 8 MiB of data, half of the 16 MiB image, written after whole.txt.
                     if (!WriteText(DriveFolder('Z') / "cut.txt", std::string(8 << 20, 'c'))) return 3;
                     return VirtualDriver().Unmount(kZ, false);
                 }),
              0u);
    // E.g. 16 MiB becomes 4 MiB; the disk was dismounted first, so nothing writes back over the
    // cut.
    fs::resize_file(image, fs::file_size(image) / 4);  // into the second file
    EXPECT_EQ(As(kUser,
                 [&]() -> uint32_t {
                     // A read-write mount must be refused with kDriveImageDamaged; any other
                     // status, including 0, fails as 100 + status.
                     if (const int status = Mount(image, kZ, {}); status != volume::kDriveImageDamaged) {
                         return 100 + status;
                     }
                     const std::vector<uint8_t> key = PasswordKeyMaterial(kPassword);
                     if (const int status = VirtualDriver().Mount({.slot = kZ,
                                                                   .imagePath = image.string(),
                                                                   .readOnly = true,
                                                                   .keyMode = volume::kKeyModePassword,
                                                                   .key = {key.data(), uint32_t(key.size())}})) {
                         return 200 + status;
                     }
                     // Only the whole file is read back; cut.txt is never opened.
                     if (Text(DriveFolder('Z') / "whole.txt") != text) return 3;
                     return VirtualDriver().Unmount(kZ, false);
                 }),
              0u);
}

// Volume-name and mount-point calls on a disk of kUser's, made by kUser and by kOther; no refused
// call may leave anything on the user's empty folder.
TEST_F(DriveFacadeTest, MountPointRequestsReachOnlyTheUsersOwn) {
    const fs::path image = FormattedImage("points.grd");
    const fs::path mine = UserFolder("mine"), others = UserFolder("others", kOther), roots = UserFolder("roots", 0);
    const fs::path full = UserFolder("full");
    WriteText(full / "f", "x");
    // root_/via is a symbolic link to the home, so root_/via/mine reaches the user's folder
    // through a link.
    ASSERT_EQ(::symlink(home_.c_str(), (root_.path() / "via").c_str()), 0);
    ASSERT_EQ(As(kUser,
                 [&]() -> uint32_t {
                     if (const int status = Mount(image, kZ, {})) return 100 + status;
                     std::string volumeName;
                     // The user can read the volume name of their own disk, and that name carries
                     // a GUID.
                     return volume::GetVolumeNameForVolumeMountPoint("Z:\\", volumeName) == 0 &&
                                    VolumeGuidOf(volumeName).has_value()
                                ? 0
                                : 1;
                 }),
              0u);
    std::string name;
    // Root asks as well, with a forward slash, and keeps the name for the cases below.
    ASSERT_EQ(volume::GetVolumeNameForVolumeMountPoint("Z:/", name), 0u);
    ASSERT_TRUE(VolumeGuidOf(name).has_value());
    const std::string upper = "\\??\\Volume{" + [&] {
        std::string guid = *VolumeGuidOf(name);
        for (char& c : guid) c = char(std::toupper(static_cast<unsigned char>(c)));
        return guid;
    }() + "}";
    // Each call runs as uid and must return exactly error; what names a case that fails.
    const struct {
        const char* what;
        uid_t uid;
        std::function<uint32_t()> call;
        uint32_t error;
    } cases[] = {
        {"another user's volume name", kOther,
         [&] {
             std::string v;
             return volume::GetVolumeNameForVolumeMountPoint("Z:\\", v);
         },
         5},
        {"no volume there", kUser,
         [&] {
             std::string v;
             return volume::GetVolumeNameForVolumeMountPoint("Q:\\", v);
         },
         2},
        {"another user's file system", kOther,
         [&] {
             volume::VolumeInformation i;
             return volume::GetVolumeInformation("Z:", i);
         },
         5},
        {"another user's link removed", kOther, [&] { return volume::DeleteVolumeMountPoint("Z:\\"); }, 5},
        {"another user's volume on a folder", kOther,
         [&] { return volume::SetVolumeMountPoint(others.c_str(), name.c_str()); }, 5},
        {"another user's folder", kUser, [&] { return volume::SetVolumeMountPoint(others.c_str(), name.c_str()); }, 5},
        {"root's folder", kUser, [&] { return volume::SetVolumeMountPoint(roots.c_str(), name.c_str()); }, 5},
        {"a full folder", kUser, [&] { return volume::SetVolumeMountPoint(full.c_str(), name.c_str()); }, 145},
        {"a symbolic link on the way", kUser,
         [&] { return volume::SetVolumeMountPoint((root_.path() / "via/mine").c_str(), name.c_str()); }, 267},
        {"a drive letter", kUser, [&] { return volume::SetVolumeMountPoint("Q:\\", name.c_str()); }, 87},
        {"no volume name", kUser, [&] { return volume::SetVolumeMountPoint(mine.c_str(), "\\\\?\\Volume{x}\\"); }, 87},
        {"a relative folder", kUser, [&] { return volume::SetVolumeMountPoint("mine", name.c_str()); }, 87},
        {"a FAT volume locked for its bitmap", kUser,
         [&] {
             // Locking the FAT volume's bitmap is refused with its own error number.
             volume::VolumeBitmapLock lock;
             return lock.Lock("Z:\\");
         },
         1005},
    };
    for (const auto& c : cases) EXPECT_EQ(As(c.uid, c.call), c.error) << c.what;
    // No refused SetVolumeMountPoint left a mount on mine.
    EXPECT_TRUE(fs::is_empty(mine));
    // The volume in the driver's form, in capitals, on the user's own folder,
    // and off it again; the letter stays.
    EXPECT_EQ(
        As(kUser,
           [&]() -> uint32_t {
               // A trailing slash on the folder and the capitalised driver form together.
               if (const uint32_t set = volume::SetVolumeMountPoint((mine.string() + "/").c_str(), upper.c_str())) {
                   return 100 + set;
               }
               if (!IsMountRoot(mine)) return 2;
               // Returns 0 when the folder link is removed; the letter Z: must outlive it.
               return volume::DeleteVolumeMountPoint(mine.c_str());
           }),
        0u);
    EXPECT_FALSE(IsMountRoot(mine));
    EXPECT_TRUE(IsMountRoot(DriveFolder('Z')));
}

// A disk that is busy or FAT is not shrunk; a shrunk NTFS disk's free clusters become holes in the
// image, while its data, its free room and every byte of the disk still read back.
TEST_F(DriveFacadeTest, AnNtfsImageGivesBackTheRoomOfItsFreeClusters) {
    const fs::path image = home_ / "shrink.grd";
    const fs::path fat = FormattedImage("fat.grd");
    // Fixed seeds 1 and 2, so both files can be compared after the shrink.
    const std::string small = RandomText(100000, 1), other = RandomText(5000, 2);
    ASSERT_EQ(As(kUser,
                 [&]() -> uint32_t {
                     VirtualDrive request;
                     // In allocate mode the 64 MiB image starts fully allocated, so the holes made
                     // later show in AllocatedBytes.
                     if (const int made =
                             Create(image, 64 << 20, volume::kSizeAllocate, volume::kNewFileSystemNtfs, request)) {
                         return 100 + made;
                     }
                     const fs::path drive = DriveFolder('Z');
                     if (!WriteText(drive / "big.bin", RandomText(32 << 20, 3)) ||
                         !WriteText(drive / "small.bin", small) || !WriteText(drive / "other.bin", other)) {
                         return 2;
                     }
                     // The big file is written and synced, then removed and synced again, so that
                     // its clusters are free when the shrink runs.
                     cv::testing::SyncFileSystemOf(drive);
                     fs::remove(drive / "big.bin");
                     cv::testing::SyncFileSystemOf(drive);
                     // A FAT disk on kY, for the unsupported case below.
                     return Mount(fat, kY, {}) == volume::kDriveOk ? 0 : 3;
                 }),
              0u);
    // In use: nothing is forced, the disk stays.
    {
        // With a file held open by a user process, the shrink is refused and nothing is dismounted
        // by force.
        const auto holder = HoldOpen(kUser, DriveFolder('Z') / "small.bin");
        EXPECT_EQ(As(kUser, [] { return uint32_t(VirtualDriver().CompressToSparse(kZ)); }),
                  uint32_t(volume::kDriveInUse));
        EXPECT_TRUE(IsMountRoot(DriveFolder('Z')));
        EXPECT_EQ(holder->Finish(), 0u);
    }
    EXPECT_EQ(As(kUser, [] { return uint32_t(VirtualDriver().CompressToSparse(kY)); }),
              uint32_t(volume::kDriveUnsupported))
        << "FAT";
    // Measured while the disk is still mounted; the shrink itself dismounts it.
    const uint64_t before = AllocatedBytes(image);
    ASSERT_EQ(As(kUser, [] { return uint32_t(VirtualDriver().CompressToSparse(kZ)); }), 0u);
    EXPECT_EQ((MountMap() >> kZ) & 1, 0u) << "the shrunk disk stays dismounted";
    const uint64_t after = AllocatedBytes(image);
    // At least the 32 MiB of the deleted file must have gone back to the host: e.g. with about 64
    // MiB allocated before, less than 32 MiB may remain.
    EXPECT_LT(after + (32 << 20), before) << before << " -> " << after;
    // The shrunk image still holds a whole number of 512-byte sectors.
    EXPECT_EQ(fs::file_size(image) % 512, 0u);
    EXPECT_EQ(As(kUser,
                 [&]() -> uint32_t {
                     if (const int status = Mount(image, kZ, {})) return 100 + status;
                     const fs::path drive = DriveFolder('Z');
                     if (Text(drive / "small.bin") != small || Text(drive / "other.bin") != other) return 2;
                     if (fs::exists(drive / "big.bin")) return 3;
                     // The freed room is the file system's again.
                     if (!WriteText(drive / "again.bin", RandomText(16 << 20, 4))) return 4;
                     return uint32_t(VirtualDriver().UnmountAll(true));
                 }),
              0u);
    // The holes are the image's own, not data it lost: the whole disk reads.
    ASSERT_EQ(As(kUser, [&] { return uint32_t(Mount(image, kZ, {})); }), 0u);
    // Exactly one disk file is expected, the remounted image's.
    ASSERT_EQ(DiskFiles().size(), 1u);
    std::ifstream disk(DiskFiles()[0], std::ios::binary);
    std::vector<char> piece(1 << 20);
    // Reads in 1 MiB pieces; the last, shorter read makes read() false, but gcount still counts
    // its bytes, and the loop ends only when no more come.
    uint64_t read = 0;
    while (disk.read(piece.data(), std::streamsize(piece.size())) || disk.gcount() > 0) read += uint64_t(disk.gcount());
    // eof is set only if the loop stopped at the end of the disk, not on a failed read in a hole.
    EXPECT_TRUE(disk.eof()) << "a read failed at " << read;
    // More than 60 MiB must read back.
    EXPECT_GT(read, uint64_t{60} << 20);
    EXPECT_EQ(As(kUser, [] { return uint32_t(VirtualDriver().UnmountAll(true)); }), 0u);
    EXPECT_NE(Logs().find("Shrink operation completed successfully"), std::string::npos);
}

// A question that answers once the disk is free: meanwhile its own thread
// keeps dismounting through the facade, as the question's retry does.
class RetryingQuestion : public volume::UnmountQuestion {
public:
    // held refers to the caller's descriptor, so the retry thread can close it and the caller then
    // sees -1.
    explicit RetryingQuestion(int& held) : held_(held) {}
    // Records mode and mount point as one string, e.g. "0Z:", then retries on its own thread: a
    // round that finds the disk in use closes the held folder, and a later round dismounts it.
    // Joining before returning means the facade's calls from that thread must complete while Ask
    // is still running.
    int Ask(void*, int mode, const volume::MountPoint& mountPoint) override {
        asked.push_back(std::to_string(mode) + mountPoint.Text());
        std::thread retry([&] {
            // At most 100 rounds; the thread stops at the first status other than kDriveInUse,
            // whether success or another error.
            for (int round = 0; round < 100; ++round) {
                if (VirtualDriver().UnmountMountPoint(mountPoint.Text(), true) != volume::kDriveInUse) return;
                if (held_ >= 0) ::close(std::exchange(held_, -1));
            }
        });
        retry.join();
        // The answer is Retry; the test then expects only this one question, since the disk is
        // gone by then.
        return volume::kUnmountRetry;
    }
    // One entry per Ask call.
    std::vector<std::string> asked;

private:
    int& held_;
};

class AnsweringQuestion : public volume::UnmountQuestion {
public:
    // Gives the same answer, e.g. kUnmountSkip or kUnmountCancel, to every question.
    explicit AnsweringQuestion(int answer) : answer_(answer) {}
    int Ask(void*, int, const volume::MountPoint&) override { return answer_; }

private:
    int answer_;
};

TEST_F(DriveFacadeTest, TheQuestionMayCallTheFacadeFromAnotherThread) {
    const fs::path image = FormattedImage("asked.grd");
    EXPECT_EQ(As(kUser,
                 [&]() -> uint32_t {
                     if (const int status = Mount(image, kZ, {})) return 100 + status;
                     // An open directory on the drive keeps the dismount busy, so the question is
                     // asked.
                     int held = ::open(DriveFolder('Z').c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                     RetryingQuestion question(held);
                     VirtualDriver().SetUnmountQuestion(&question);
                     const bool done = VirtualDriver().UnmountWithQuestion(nullptr, kZ, true);
                     // Cleared before the local question goes out of scope, so the facade keeps no
                     // pointer to it.
                     VirtualDriver().SetUnmountQuestion(nullptr);
                     if (!done) return 2;
                     // Exactly one question, mode 0 for Z:.
                     if (question.asked != std::vector<std::string>{"0Z:"}) return 3;
                     return CVIsSlotMounted(kZ) ? 4 : 0;
                 }),
              0u);
    // A skipped disk stays and counts as done; a cancel does not; a disk this
    // user cannot dismount is reported.
    const fs::path others = FormattedImage("others.grd");
    ASSERT_EQ(::chown(others.c_str(), kOther, kOther), 0);
    // Mounted by kOther on X:, so kUser cannot dismount it.
    ASSERT_EQ(As(kOther, [&] { return uint32_t(Mount(others, kX, {})); }), 0u);
    EXPECT_EQ(
        As(kUser,
           [&]() -> uint32_t {
               // boxes collects the message boxes shown while it lives; the language file gives
               // their English text, and a failed load returns 7.
               volume::testing::RecordingBoxes boxes;
               if (volume::ProgramTextMap().LoadFile((cv::testing::DistDir() + "/Language/Interface.hib").c_str()) != 0)
                   return 7;
               if (const int status = Mount(image, kZ, {})) return 100 + status;
               const int held = ::open(DriveFolder('Z').c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
               AnsweringQuestion skip(volume::kUnmountSkip), cancel(volume::kUnmountCancel);
               VirtualDriver().SetUnmountQuestion(&skip);
               // Skip leaves Z: mounted, yet the call returns true.
               if (!VirtualDriver().UnmountWithQuestion(nullptr, kZ, true)) return 2;
               VirtualDriver().SetUnmountQuestion(&cancel);
               // Cancel returns false and also leaves Z: mounted; neither answer shows a box.
               if (VirtualDriver().UnmountWithQuestion(nullptr, kZ, false)) return 3;
               if (!CVIsSlotMounted(kZ) || !boxes.shown.empty()) return 4;
               VirtualDriver().SetUnmountQuestion(&skip);
               // Over all slots the skip covers Z:, but X: cannot be dismounted by this user, so
               // the call returns false and one box reports it.
               if (VirtualDriver().UnmountWithQuestion(nullptr, volume::kAllSlots, true)) return 5;
               // The other user's disk on X:, told in English.
               if (boxes.shown.size() != 1 || boxes.shown[0].text != "The disk could not be dismounted.") return 6;
               VirtualDriver().SetUnmountQuestion(nullptr);
               ::close(held);
               // With the folder closed, the dismount succeeds.
               return uint32_t(VirtualDriver().Unmount(kZ, true));
           }),
        0u);
    // Only the other user's disk is left.
    EXPECT_EQ(MountMap(), uint64_t{1} << kX);
}

TEST_F(DriveFacadeTest, EverythingIsDismountedWhileANewImageIsFilled) {
    const fs::path image = FormattedImage("mounted.grd");
    const fs::path filled = home_ / "filled.grd";
    EXPECT_EQ(As(kUser,
                 [&]() -> uint32_t {
                     if (const int status = Mount(image, kZ, {})) return 100 + status;
                     Signal filling, dismounted;
                     // Stays -1 until UnmountAll returns, so a dismounter that timed out fails the
                     // check below.
                     std::atomic<int> unmountAll{-1};
                     // Runs UnmountAll only once the creation is inside its random fill, then lets
                     // the fill go on.
                     std::thread dismounter([&] {
                         if (!filling.Await()) return;
                         unmountAll = VirtualDriver().UnmountAll(false);
                         dismounted.Set();
                     });
                     bool first = true;
                     VirtualDrive request;
                     const int created = Create(filled, 8 << 20, volume::kSizeRandomFill, volume::kNewFileSystemFat,
                                                request, [&](int phase, uint32_t, uint32_t) {
                                                    if (phase == volume::kPhaseRandomFill && first) {
                                                        first = false;
                                                        filling.Set();
                                                        return dismounted.Await();
                                                    }
                                                    return true;
                                                });
                     // Joined before the results are read, so unmountAll holds its final value.
                     dismounter.join();
                     if (unmountAll != 0) return 2;
                     if (created != 0) return 100 + created;
                     // The letter the dismount freed is the highest free one again.
                     return request.Slot == kZ && CVIsSlotMounted(kZ) ? 0 : 3;
                 }),
              0u);
}

// What the driver tells a user of each slot: their read-only disk on a
// letter, their disk on a folder, another user's disk (nothing), a free
// slot; a free slot is dismounted as done.
TEST_F(DriveFacadeTest, SlotsAreDescribedToTheirOwnersOnly) {
    const fs::path onLetter = FormattedImage("letter.grd");
    const fs::path onFolder = FormattedImage("folder.grd");
    const fs::path others = FormattedImage("others.grd");
    ASSERT_EQ(::chown(others.c_str(), kOther, kOther), 0);
    const fs::path folder = UserFolder("mnt");
    ASSERT_EQ(As(kOther, [&] { return uint32_t(Mount(others, kX, {})); }), 0u);
    EXPECT_EQ(As(kUser,
                 [&]() -> uint32_t {
                     // The key mode is left at its default here, unlike in Mount.
                     const std::vector<uint8_t> key = PasswordKeyMaterial(kPassword);
                     if (const int status = VirtualDriver().Mount({.slot = kZ,
                                                                   .imagePath = onLetter.string(),
                                                                   .readOnly = true,
                                                                   .key = {key.data(), uint32_t(key.size())}})) {
                         return 100 + status;
                     }
                     int folderSlot = -1;
                     if (const int status = Mount(onFolder, -1, folder, &folderSlot)) return 200 + status;
                     // Per slot: the status, kind 1 for a letter or 2 for a folder, the mount
                     // point, the device name, the image and the read-only flag. Another user's
                     // disk and a free slot both answer kMountNotOurDisk, with the letter's names
                     // but no image.
                     const struct {
                         int slot;
                         int status;
                         int kind;
                         std::string mountPoint, device, image;
                         uint8_t readOnly;
                     } cases[] = {
                         {kZ, 0, 1, "Z:", "\\\\.\\Z:", onLetter.string(), 1},
                         {folderSlot, 0, 2, folder.string(), "\\DosDevices\\" + folder.string(), onFolder.string(), 0},
                         {kX, volume::kMountNotOurDisk, 1, "X:", "\\\\.\\X:", "", 0},
                         {kY, volume::kMountNotOurDisk, 1, "Y:", "\\\\.\\Y:", "", 0},
                     };
                     for (size_t i = 0; i < std::size(cases); ++i) {
                         const auto& c = cases[i];
                         volume::CVMountInfo info{};
                         const int status = volume::CVGetMountInfo(c.slot, &info);
                         if (status != c.status || info.kind != c.kind || info.mountPoint != c.mountPoint ||
                             info.device != c.device || info.imageName != c.image || info.readOnly != c.readOnly) {
                             // A mismatch fails as 1000 × (case number) + status, e.g. 3000 +
                             // status for X:.
                             return uint32_t(1000 * (i + 1) + status);
                         }
                     }
                     // One name per slot, 64 in all; for this user only kZ and the folder slot
                     // have names, though kX holds a disk.
                     const std::array<std::string, 64> names = volume::GetMountPointNames();
                     for (int slot = 0; slot < volume::kDriverSlots; ++slot) {
                         const std::string expected = slot == kZ ? "Z:" : slot == folderSlot ? folder.string() : "";
                         if (names[slot] != expected || volume::GetSlotMountPointName(slot) != expected) return 3;
                     }
                     volume::MountPoint point;
                     // kX gives kMountNotOurDisk; the folder slot fills point with the folder
                     // path.
                     if (volume::GetSlotMountPoint(&point, kX) != volume::kMountNotOurDisk ||
                         volume::GetSlotMountPoint(&point, folderSlot) != volume::kMountOk ||
                         point.Text() != folder.string()) {
                         return 4;
                     }
                     // The backslash form of the letter and the folder path both find their slots.
                     if (VirtualDriver().FindSlotByMountPoint("Z:\\") != kZ ||
                         VirtualDriver().FindSlotByMountPoint(folder.c_str()) != folderSlot) {
                         return 5;
                     }
                     try {
                         // Another user's letter is not found: the call throws DriveError with
                         // kDriveFolderNotMounted instead of returning a slot.
                         VirtualDriver().FindSlotByMountPoint("X:");
                         return 6;
                     } catch (const volume::DriveError& error) {
                         if (error.status != volume::kDriveFolderNotMounted) return 7;
                     }
                     const std::vector<VirtualDrive> listed = VirtualDriver().GetMountedImages();
                     // The listing holds the user's two disks; the other user's image does not
                     // count as mounted.
                     if (listed.size() != 2 || !VirtualDriver().IsImageMounted(onLetter.c_str()) ||
                         VirtualDriver().IsImageMounted(others.c_str())) {
                         return 8;
                     }
                     for (const VirtualDrive& drive : listed) {
                         if (drive.ReadOnly != (drive.Slot == kZ ? 1 : 0)) return 9;
                     }
                     // The read-only mount must refuse the write; a successful write fails the
                     // test.
                     if (WriteText(DriveFolder('Z') / "no.txt", "read-only")) return 10;
                     // A free slot: done, and nothing else goes.
                     if (volume::CVDismount(kY, false) != volume::kMountOk) return 11;
                     return uint32_t(VirtualDriver().UnmountAll(false));
                 }),
              0u);
    // UnmountAll(false) passed the other user's X: by.
    EXPECT_EQ(MountMap(), uint64_t{1} << kX);
    // The folder mount was undone and left nothing in the folder.
    EXPECT_TRUE(fs::is_empty(folder));
}

// A new image over a mounted one is refused and the mounted one kept; a
// creation cancelled in its fill or before its format leaves neither a disk
// nor a file; dismounting everything passes another user's disk by.
TEST_F(DriveFacadeTest, CancelledOrRefusedCreationsLeaveNothingBehind) {
    const fs::path mounted = FormattedImage("mounted.grd");
    const fs::path others = FormattedImage("others.grd");
    ASSERT_EQ(::chown(others.c_str(), kOther, kOther), 0);
    ASSERT_EQ(As(kOther, [&] { return uint32_t(Mount(others, kX, {})); }), 0u);
    ASSERT_EQ(As(kUser,
                 [&]() -> uint32_t {
                     if (const int status = Mount(mounted, kZ, {})) return 100 + status;
                     return WriteText(DriveFolder('Z') / "kept.txt", "kept") ? 0 : 2;
                 }),
              0u);
    // Kept to show that the refused creation over this file did not change it.
    const uintmax_t mountedSize = fs::file_size(mounted);
    // Z: of kUser and X: of kOther; after each case exactly these must be mounted, so no failed
    // creation leaves a disk.
    const uint64_t bothDisks = (uint64_t{1} << kZ) | (uint64_t{1} << kX);
    EXPECT_EQ(
        As(kUser,
           [&]() -> uint32_t {
               // Creating over the mounted image fails and keeps the file; a cancel in the fill or
               // the allocation is reported as kDriveHeaderFailed, a cancel at the format as
               // kDriveSystemError. Only the first case leaves a file.
               const struct {
                   fs::path image;
                   int sizeMode;
                   int cancelAt;  // the phase whose report answers false, -1: none
                   int status;
                   bool fileStays;
               } cases[] = {
                   {mounted, volume::kSizeAllocate, -1, volume::kDriveSystemError, true},
                   {home_ / "fill.grd", volume::kSizeRandomFill, volume::kPhaseRandomFill, volume::kDriveHeaderFailed,
                    false},
                   {home_ / "allocate.grd", volume::kSizeAllocate, volume::kPhaseAllocate, volume::kDriveHeaderFailed,
                    false},
                   {home_ / "format.grd", volume::kSizeSparse, volume::kPhaseFormat, volume::kDriveSystemError, false},
               };
               for (size_t i = 0; i < std::size(cases); ++i) {
                   const auto& c = cases[i];
                   VirtualDrive request;
                   const int status = Create(c.image, 8 << 20, c.sizeMode, volume::kNewFileSystemFat, request,
                                             [&](int phase, uint32_t, uint32_t) { return phase != c.cancelAt; });
                   uint64_t map = 0;
                   if (status != c.status || fs::exists(c.image) != c.fileStays ||
                       volume::CVGetCvdrvMountMap(&map) != volume::kMountOk || map != bothDisks) {
                       return uint32_t(1000 * (i + 1) + status);
                   }
               }
               // The mounted disk's file is still there after all four cases.
               if (Text(DriveFolder('Z') / "kept.txt") != "kept") return 2;
               return uint32_t(VirtualDriver().UnmountAll(true));
           }),
        0u);
    EXPECT_EQ(MountMap(), uint64_t{1} << kX) << "the other user's disk stays";
    // The refused creation left the mounted image's size as it was.
    EXPECT_EQ(fs::file_size(mounted), mountedSize);
    EXPECT_EQ(As(kUser,
                 [&]() -> uint32_t {
                     if (const int status = Mount(mounted, kZ, {})) return 100 + status;
                     if (Text(DriveFolder('Z') / "kept.txt") != "kept") return 2;
                     return uint32_t(VirtualDriver().Unmount(kZ, true));
                 }),
              0u);
    const std::string log = Logs();
    // Each failure path must have logged its own reason.
    for (const char* line : {"Create failed: cannot create image file", "Create image failed: Cannot increase progress",
                             "Create failed: Cannot set progress"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line;
    }
}

// A random fill that cannot be written (the user's file size limit cuts
// it) is told as a failed fill, not as a failed header, and leaves no file.
TEST_F(DriveFacadeTest, AFillThatCannotBeWrittenIsAFillFailure) {
    const fs::path image = home_ / "cut.grd";
    EXPECT_EQ(
        As(kUser,
           [&]() -> uint32_t {
               // With SIGXFSZ ignored, a write past the limit fails with an error instead of
               // killing the process.
               std::signal(SIGXFSZ, SIG_IGN);
               // A 1 MiB limit on any file this process writes, against an 8 MiB image.
               const rlimit small{1 << 20, 1 << 20};
               if (::setrlimit(RLIMIT_FSIZE, &small) != 0) return 1;
               VirtualDrive request;
               return uint32_t(Create(image, 8 << 20, volume::kSizeRandomFill, volume::kNewFileSystemFat, request));
           }),
        uint32_t(volume::kDriveFillFailed));
    // The partial image is removed, and no disk is left mounted.
    EXPECT_FALSE(fs::exists(image));
    EXPECT_EQ(MountMap(), 0u);
}

TEST_F(DriveFacadeTest, APartitionIsMountedByItsVolumeName) {
    if (FindTool("sgdisk").empty() || FindTool("losetup").empty()) GTEST_SKIP() << "needs sgdisk and losetup";
    const fs::path disk = root_.path() / "disk.img";
    // A 64 MiB file, sparse since it is only resized.
    std::ofstream(disk).close();
    fs::resize_file(disk, 64 << 20);
    const std::string guid = "6f1b5f2e-8d0a-4c3b-9e7f-1a2b3c4d5e6f";
    // One GPT partition from sector 2048, 32 MiB long, given a fixed unique GUID so that its
    // volume name is known.
    ASSERT_EQ(RunProgram({"sgdisk", "-n", "1:2048:+32M", "-u", "1:" + guid, disk.string()}, nullptr), 0);
    std::string loop;
    // -P scans for partitions, and --show prints the loop device's name, ending in a newline that
    // is stripped next.
    ASSERT_EQ(RunProgram({"losetup", "-fP", "--show", disk.string()}, &loop), 0);
    while (!loop.empty() && loop.back() == '\n') loop.pop_back();
    // Detaches the loop device on every exit, including failed ASSERTs and skips.
    struct Detach {
        std::string device;
        ~Detach() { RunProgram({"losetup", "-d", device}, nullptr); }
    } detach{loop};
    const fs::path partition = loop + "p1";
    // Waits up to 100 × 20 ms = 2 s for the partition node to appear.
    for (int i = 0; i < 100 && !fs::exists(partition); ++i) ::usleep(20000);
    if (!fs::exists(partition)) GTEST_SKIP() << "the kernel presents no partitions of GPT disks here";
    // Owned by the user, so the user's mount can open the partition.
    ASSERT_EQ(::chown(loop.c_str(), kUser, kUser), 0);
    ASSERT_EQ(::chown(partition.c_str(), kUser, kUser), 0);
    ASSERT_EQ(ResolveVolumePath("\\??\\Volume{" + guid + "}"), partition.string());

    // The partition's keys, and its first sector encrypted as an encryption in place leaves it.
    std::vector<uint8_t> packet(184, 0);
    // The algorithm GUIDs go at offsets 4 and 56; the 64 bytes at 72 and the 16 at 136 are the
    // same ones copied into MasterKey and ScramblerIV below.
    std::memcpy(packet.data() + 4, &CVALGOPEN_GUID_SHA256, 16);
    std::memcpy(packet.data() + 56, &CVALGOPEN_GUID_AES, 16);
    // Fixed patterns, identical in the packet and in the key material.
    for (int i = 0; i < 64; ++i) packet[72 + i] = uint8_t(3 * i + 1);
    for (int i = 0; i < 16; ++i) packet[136 + i] = uint8_t(5 * i + 2);
    {
        ImageKeyMaterial material{};
        material.HashAlgo = CVALGOPEN_GUID_SHA256;
        material.DataAlgo = CVALGOPEN_GUID_AES;
        std::memcpy(material.MasterKey, packet.data() + 72, 64);
        std::memcpy(material.ScramblerIV, packet.data() + 136, 16);
        material.SectorSize = 512;
        ImageCryptContext context{};
        ASSERT_EQ(Image_CreatePartitionCryptContext(&material, &context), 0);
        std::vector<uint8_t> sector(512, 0);
        // One zeroed 512-byte sector, encrypted as sector number 0.
        ASSERT_EQ(Image_EncryptSectors(&context, sector.data(), 1, 0), 0);
        Image_DestroyCryptContext(&context);
        // Written straight to the partition's first sector.
        const int fd = ::open(partition.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, sector.data(), sector.size(), 0), 512);
        ::close(fd);
    }
    // The "\\?\Volume{guid}\" name is passed as the image path.
    const std::string volumeName = "\\\\?\\Volume{" + guid + "}\\";
    // No key mode is given; the packet is passed as the key.
    const auto mount = [&](int slot = kX) {
        return VirtualDriver().Mount(
            {.slot = slot, .imagePath = volumeName, .key = {packet.data(), uint32_t(packet.size())}});
    };
    EXPECT_EQ(As(kUser,
                 [&]() -> uint32_t {
                     if (const int status = mount()) return 100 + status;
                     // The mounted partition is formatted FAT through FormatDrive; a nonzero
                     // result fails.
                     if (volume::FormatDrive("X:", u"FAT", u"", true, 0, nullptr)) return 2;
                     if (!WriteText(DriveFolder('X') / "part.txt", "on the partition")) return 3;
                     if (!VirtualDriver().IsImageMounted(("\\??\\Volume{" + guid + "}").c_str())) return 4;
                     // The same partition on a second letter is refused.
                     if (mount(kY) != volume::kDriveAlreadyMounted) return 5;
                     if (const int status = VirtualDriver().Unmount(kX, true)) return 200 + status;
                     // After a dismount the partition mounts again, and the file is still there.
                     if (const int status = mount()) return 300 + status;
                     if (Text(DriveFolder('X') / "part.txt") != "on the partition") return 6;
                     return uint32_t(VirtualDriver().Unmount(kX, true));
                 }),
              0u);
}

}  // namespace
}  // namespace cv::system_test
