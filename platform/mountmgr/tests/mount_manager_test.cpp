/*
 * Runs the mount manager against a real loop device whose backing file DiskExport publishes from
 * an in-memory disk, and checks from outside what each call left behind: the mount table, loop
 * devices, the bytes the backend received, folder owners and modes, and the listener's link
 * events. Each fixture test starts the export with one 64 MiB disk and hands it to the manager
 * through VolumeArrival. It then works through mount points, Lock and Unlock, Dismount, Flush,
 * formatting and removal, and TearDown takes down whatever a failed test left. Helpers run mkfs
 * tools, count mounts under a folder, wait for loop devices to go, and run a body in a forked
 * child under another uid to test access. The last test forks a host, kills it with its disk
 * mounted, and checks that CleanupStaleMounts clears what it left.
 */
#include "platform/mountmgr/mount_manager.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <grp.h>
#include <set>
#include <thread>

#include "tests/support/scoped_state_root.h"
#include "platform/diskexport/disk_export.h"
#include "platform/mountmgr/tests/fat_root_folder.h"
#include "tests/support/memory_disk_backend.h"
#include "tests/support/system_requirements.h"
#include "platform/mountmgr/mount_table.h"
#include "platform/mountmgr/stale_cleanup.h"
#include "platform/mountmgr/tool_process.h"
#include "platform/mountmgr/volume_format.h"
#include "platform/mountmgr/volume_name.h"

namespace cv {
namespace {

// 64 MiB is shared by the fixture backend, the exported disk and the FAT test, whose
// first-megabyte read assumes the FAT16 layout mkfs gives a disk of this size.
constexpr size_t kDiskSize = 64 * 1024 * 1024;
// The device name every fixture test passes to the manager; kDiskFile is the name of its backing
// file under the export folder.
const std::string kDevice = "\\Device\\CvdrvX0000000000000000";
const std::string kDiskFile = "CvdrvX0000000000000000";

// Empty when mkfs.ext4 is not installed, and the tests that need ext4 skip on that.
std::string FindMkfs() { return FindTool("mkfs.ext4"); }

// Runs an installed tool with its options and the device last.
bool MakeFileSystem(const std::string& tool, std::vector<std::string> options, const std::filesystem::path& device) {
    // The resolved tool path goes in front as the program. An empty path means the tool is
    // missing, and the return line checks that first, so RunTool is never called with it.
    options.insert(options.begin(), FindTool(tool));
    options.push_back(device.string());
    ToolRun run;
    // True only when the tool was found, RunTool returned no error (a false error code) and the
    // tool itself exited 0.
    return !options.front().empty() && !RunTool(options, true, 4096, run) && run.exit_status == 0;
}

bool MakeExt4(const std::filesystem::path& device, std::vector<std::string> options = {}) {
    // -q keeps mke2fs quiet, -F makes it build on a block device without asking, and -E nodiscard
    // skips discarding the device's blocks; the caller's options follow these.
    options.insert(options.begin(), {"-q", "-F", "-E", "nodiscard"});
    return MakeFileSystem("mkfs.ext4", options, device);
}

// Counts the mount table entries at or below folder, so a test can prove a mount is gone or that
// only an expected one stays.
size_t MountsWithin(const std::filesystem::path& folder) {
    size_t count = 0;
    for (const auto& mount : ReadMountTable()) {
        count += IsWithin(mount.mount_point, folder) ? 1 : 0;
    }
    return count;
}

// Loop devices clear themselves asynchronously once their last user is gone.
bool LoopDevicesGoneFrom(const std::filesystem::path& folder) {
    // Polls every 50 ms for at most 200 rounds, about 10 seconds, and then checks once more, so a
    // clear in the last moment still counts.
    for (int i = 0; i < 200 && !LoopDevicesBackedFrom(folder).empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return LoopDevicesBackedFrom(folder).empty();
}

std::string ReadFile(const std::filesystem::path& file) {
    std::ifstream in(file);
    // Reads the whole file as text. A file that cannot be opened gives an empty string, which then
    // fails any expected contents.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// body()'s result in a child running as uid (with that number as its group
// too and no others); -1 when it could not become that user.
int AsUser(uid_t uid, const std::function<int()>& body) {
    // fork instead of a thread, because setuid changes the whole process and the test process
    // itself must stay root.
    const pid_t child = ::fork();
    if (child == 0) {
        // Groups go first and the gid before the uid, because after setuid the child could no
        // longer change them; exit code 255 marks a failed switch.
        if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(255);
        ::_exit(body());
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    // A body that itself returns 255 looks the same as a failed switch and also gives -1, as does
    // a child killed by a signal.
    return WEXITSTATUS(status) == 255 ? -1 : WEXITSTATUS(status);
}

// 0 when `text` could be written to a new file, else the errno.
int WriteNewFile(const std::filesystem::path& file, const std::string& text) {
    // O_EXCL turns an existing name into EEXIST, which the FAT test uses to show that names are
    // case-blind; mode 0600 keeps the file to its owner.
    const int fd = ::open(file.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    // fsync makes the driver write the data out, so that a later Lock and Unlock can show it is on
    // the disk; a short write or a failed fsync both become EIO.
    const bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size()) && ::fsync(fd) == 0;
    ::close(fd);
    return written ? 0 : EIO;
}

// 0 when the file can be opened for reading, else the errno.
int OpenForReading(const std::filesystem::path& file) {
    // Only the open matters: a permission refusal comes back as EACCES.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
}

// Matches the mount point exactly, not with IsWithin, so a mount below folder is not taken for it.
// The pointer refers into table, which must outlive it.
const MountEntry* MountOn(const std::vector<MountEntry>& table, const std::filesystem::path& folder) {
    const auto found =
        std::find_if(table.begin(), table.end(), [&](const MountEntry& m) { return m.mount_point == folder; });
    return found == table.end() ? nullptr : &*found;
}

// Records "+name" for each created link and "-name" for each deleted one, in call order; the mutex
// guards the list between the calls that add events and the test that reads them.
class RecordingListener : public MountLinkListener {
public:
    void LinkCreated(const std::string& name) override { Add("+" + name); }
    void LinkDeleted(const std::string& name) override { Add("-" + name); }
    std::vector<std::string> Events() {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    void Add(std::string event) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    std::mutex mutex_;
    std::vector<std::string> events_;
};

// Each test gets its own state root, one exported 64 MiB disk on an in-memory backend, a fresh
// manager and a recording listener.
class MountManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skips when the host cannot make loop devices; the text naming what is missing becomes
        // the skip message.
        if (auto missing = test::MissingForLoopDevices(); !missing.empty()) {
            GTEST_SKIP() << missing;
        }
        // Start and AddDisk return an error code that is false on success, as do the manager calls
        // that ASSERT_FALSE wraps throughout.
        ASSERT_FALSE(export_.Start(DiskExport::DefaultFolder()));
        ASSERT_FALSE(export_.AddDisk(kDiskFile, kDiskSize, false, backend_));
    }

    // Also after a failure: nothing may stay mounted or attached.
    void TearDown() override {
        // The manager is destroyed before the export its loop devices read from is stopped;
        // CleanupStaleMounts then sweeps whatever is still under the default folders.
        manager_.reset();
        export_.Stop();
        CleanupStaleMounts(MountManager::DefaultDrivesFolder(), DiskExport::DefaultFolder());
        // Folder mount points a failed test left anywhere in its root.
        for (const auto& mount : ReadMountTable()) {
            // MNT_DETACH detaches lazily, so a mount kept busy by a file a failed test left open
            // still leaves the table.
            if (IsWithin(mount.mount_point, root_.path())) ::umount2(mount.mount_point.c_str(), MNT_DETACH);
        }
    }

    // Declared first, so it is destroyed after every other member.
    test::ScopedStateRoot root_;
    std::shared_ptr<test::MemoryDiskBackend> backend_ = std::make_shared<test::MemoryDiskBackend>(kDiskSize);
    DiskExport export_;
    std::unique_ptr<MountManager> manager_ = std::make_unique<MountManager>();
    RecordingListener listener_;
};

TEST_F(MountManagerTest, AFormattedDiskMountsOnItsLetterAndLocksOnlyWhenIdle) {
    if (FindMkfs().empty()) {
        GTEST_SKIP() << "needs mkfs.ext4 (e2fsprogs)";
    }
    // The disk is still blank, so no file system is reported; passing the listener records the
    // volume name link as the first "+" event.
    ASSERT_FALSE(manager_->VolumeArrival(kDevice, export_.DiskPath(kDiskFile), false, &listener_));
    auto info = manager_->Query(kDevice);
    ASSERT_TRUE(info);
    EXPECT_TRUE(IsVolumeName(info->volume_name));
    EXPECT_EQ(info->file_system, "");
    // mkfs runs on the raw device while nothing is mounted, so the next mount point finds ext4.
    ASSERT_TRUE(MakeExt4(info->raw_device));

    ASSERT_FALSE(manager_->CreateMountPoint("\\DosDevices\\X:", kDevice));
    // A drive letter is mounted on media/cryvane/<letter> under the state root.
    const auto drive = root_.path() / "media/cryvane/X";
    info = manager_->Query(kDevice);
    EXPECT_EQ(info->file_system, "ext4");
    ASSERT_EQ(info->mounted_on, std::vector<std::filesystem::path>{drive});
    EXPECT_EQ(manager_->DeviceOfLink("\\??\\x:"), kDevice);
    EXPECT_EQ(manager_->DeviceOfLink(info->volume_name), kDevice);

    int fd = ::open((drive / "hello.txt").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "encrypted hello", 15), 15);
    // Flush with the file still open must push the written data through the loop device to the
    // backend.
    ASSERT_FALSE(manager_->Flush(kDevice));
    // The file system reached the disk's owner: the ext4 magic sits at 1080.
    EXPECT_EQ(backend_->Bytes(1080, 2), (std::vector<std::byte>{std::byte{0x53}, std::byte{0xEF}}));

    // The open fd makes Lock fail as busy, and the mount stays in place.
    EXPECT_EQ(manager_->Lock(kDevice), std::errc::device_or_resource_busy);
    EXPECT_EQ(manager_->Query(kDevice)->mounted_on.size(), 1u);
    ::close(fd);
    // Once the fd is closed, Lock succeeds and unmounts; hello.txt disappearing shows nothing is
    // mounted on the drive.
    ASSERT_FALSE(manager_->Lock(kDevice));
    EXPECT_TRUE(manager_->Query(kDevice)->mounted_on.empty());
    EXPECT_FALSE(std::filesystem::exists(drive / "hello.txt"));
    ASSERT_FALSE(manager_->Unlock(kDevice));
    // Unlock mounts the disk again, and the text written before Lock is read back from it.
    EXPECT_EQ(ReadFile(drive / "hello.txt"), "encrypted hello");

    // A forced dismount goes through with the file still open.
    fd = ::open((drive / "hello.txt").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Unlike Lock, Dismount goes through even though fd is still open.
    ASSERT_FALSE(manager_->Dismount(kDevice));
    EXPECT_EQ(MountsWithin(drive), 0u);
    ::close(fd);

    // Each deleted link adds one "-" event; VolumeRemoval and RemoveDisk then remove the loop
    // device and the backing file.
    ASSERT_FALSE(manager_->DeleteMountPoint("\\DosDevices\\X:", kDevice));
    ASSERT_FALSE(manager_->DeleteMountPoint(info->volume_name, kDevice));
    ASSERT_FALSE(manager_->VolumeRemoval(kDevice));
    ASSERT_FALSE(export_.RemoveDisk(kDiskFile));

    EXPECT_EQ(listener_.Events(), (std::vector<std::string>{"+" + info->volume_name, "+\\DosDevices\\X:",
                                                            "-\\DosDevices\\X:", "-" + info->volume_name}));
    EXPECT_FALSE(std::filesystem::exists(drive));
    EXPECT_FALSE(std::filesystem::exists(export_.DiskPath(kDiskFile)));
    EXPECT_TRUE(LoopDevicesGoneFrom(export_.Folder()));
    EXPECT_EQ(MountsWithin(root_.path()), 1u);  // only the disk folder itself
    EXPECT_FALSE(manager_->Query(kDevice));
}

// With no file system on the disk, a folder mount point is recorded but nothing is mounted there,
// I/O goes through the raw block device, and Lock and Unlock still succeed.
TEST_F(MountManagerTest, AnUnformattedDiskStaysARawDeviceOnItsFolder) {
    const auto folder = root_.path() / "mnt/raw";
    std::filesystem::create_directories(folder);
    ASSERT_FALSE(manager_->VolumeArrival(kDevice, export_.DiskPath(kDiskFile), false, &listener_));
    ASSERT_FALSE(manager_->CreateMountPoint("\\??\\" + folder.string(), kDevice));
    const auto info = manager_->Query(kDevice);
    EXPECT_EQ(info->file_system, "");
    EXPECT_TRUE(info->mounted_on.empty());
    EXPECT_EQ(info->mount_points, std::vector<std::string>{"\\??\\" + folder.string()});
    ASSERT_TRUE(std::filesystem::is_block_file(info->raw_device));

    // 4096 bytes of 0x5A written at offset 8192 through the raw device must appear at that same
    // offset in the backend after Flush.
    const std::vector<std::byte> sector(4096, std::byte{0x5A});
    int fd = ::open(info->raw_device.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, sector.data(), sector.size(), 8192), 4096);
    ::close(fd);
    ASSERT_FALSE(manager_->Flush(kDevice));
    EXPECT_EQ(backend_->Bytes(8192, 4096), sector);
    EXPECT_FALSE(manager_->Lock(kDevice));
    EXPECT_FALSE(manager_->Unlock(kDevice));

    ASSERT_FALSE(manager_->DeleteMountPoint("\\??\\" + folder.string(), kDevice));
    // Deleting the mount point leaves the folder the caller supplied.
    EXPECT_TRUE(std::filesystem::is_directory(folder));  // the user's folder stays
    ASSERT_FALSE(manager_->VolumeRemoval(kDevice));
    EXPECT_TRUE(LoopDevicesGoneFrom(export_.Folder()));
}

TEST_F(MountManagerTest, AFileSystemThatWillNotMountFailsItsMountPointUntilFormatted) {
    if (FindMkfs().empty()) {
        GTEST_SKIP() << "needs mkfs.ext4 (e2fsprogs)";
    }
    ASSERT_FALSE(manager_->VolumeArrival(kDevice, export_.DiskPath(kDiskFile), false, &listener_));
    const auto raw = manager_->Query(kDevice)->raw_device;
    // metadata_csum is turned off, so changing one superblock byte leaves no checksum to
    // contradict it.
    ASSERT_TRUE(MakeExt4(raw, {"-O", "^metadata_csum"}));
    // An impossible block size: still ext4 to a probe, refused by the kernel.
    int fd = ::open(raw.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // ext4 stores its block size as a shift of 1024 at byte 24 of the superblock, which starts at
    // byte 1024; a shift of 0x20 (32) gives a size the kernel will not mount.
    const char huge_block_size = 0x20;
    ASSERT_EQ(::pwrite(fd, &huge_block_size, 1, 1024 + 24), 1);
    // fsync puts the changed byte on the disk before the manager probes and tries to mount it.
    ASSERT_EQ(::fsync(fd), 0);
    ::close(fd);

    // Refused, with nothing left that looks like a mounted letter.
    EXPECT_EQ(manager_->CreateMountPoint("\\DosDevices\\D:", kDevice).value(), EMEDIUMTYPE);
    // The probe still reports ext4, but the refused letter is neither recorded as a mount point
    // nor left behind as a folder.
    auto info = manager_->Query(kDevice);
    EXPECT_EQ(info->file_system, "ext4");
    EXPECT_TRUE(info->mounted_on.empty());
    EXPECT_TRUE(info->mount_points.empty());
    EXPECT_FALSE(std::filesystem::exists(root_.path() / "media/cryvane/D"));

    // Formatted through its raw device, the disk mounts on the letter.
    ASSERT_TRUE(MakeExt4(raw));
    ASSERT_FALSE(manager_->CreateMountPoint("\\DosDevices\\D:", kDevice));
    info = manager_->Query(kDevice);
    EXPECT_EQ(info->mounted_on, std::vector<std::filesystem::path>{root_.path() / "media/cryvane/D"});
    EXPECT_FALSE(info->mount_error);
}

// After every refusal the volume must be unchanged: the same mount points and name, the file in
// the non-empty folder kept, and only the two events from setup (the volume name and Y:).
TEST_F(MountManagerTest, BadRequestsAreRefusedAndChangeNothing) {
    const auto full = root_.path() / "full";
    const auto file = root_.path() / "file";
    std::filesystem::create_directories(full);
    std::ofstream(full / "keep") << "x";
    std::ofstream(file) << "x";
    ASSERT_FALSE(manager_->VolumeArrival(kDevice, export_.DiskPath(kDiskFile), false, &listener_));
    ASSERT_FALSE(manager_->CreateMountPoint("\\DosDevices\\Y:", kDevice));
    const auto before = manager_->Query(kDevice);

    // Covers a letter already taken, an unknown device, a UNC path, a volume name that is not this
    // volume's, this volume's own name (already linked), and folders that are not empty, are
    // files, or do not exist.
    const struct {
        std::string link;
        std::string device;
        std::errc error;
    } cases[] = {
        {"\\DosDevices\\Y:", kDevice, std::errc::file_exists},
        {"\\DosDevices\\Q:", "\\Device\\Unknown", std::errc::no_such_file_or_directory},
        {"\\\\server\\share", kDevice, std::errc::invalid_argument},
        {"\\??\\Volume{00000000-0000-4000-8000-000000000000}", kDevice, std::errc::invalid_argument},
        {before->volume_name, kDevice, std::errc::file_exists},
        {"\\??\\" + full.string(), kDevice, std::errc::directory_not_empty},
        {"\\??\\" + file.string(), kDevice, std::errc::not_a_directory},
        {"\\??\\" + (root_.path() / "missing").string(), kDevice, std::errc::no_such_file_or_directory},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        EXPECT_EQ(manager_->CreateMountPoint(c.link, c.device), c.error);
    }
    EXPECT_EQ(manager_->DeleteMountPoint("\\DosDevices\\Q:", kDevice), std::errc::no_such_file_or_directory);
    // A second arrival of a known device gives file_exists, and a backing path that does not exist
    // gives no_such_file_or_directory.
    EXPECT_EQ(manager_->VolumeArrival(kDevice, export_.DiskPath(kDiskFile), false, nullptr), std::errc::file_exists);
    EXPECT_EQ(manager_->VolumeArrival("\\Device\\Other", root_.path() / "nothing", false, nullptr),
              std::errc::no_such_file_or_directory);
    // Member pointers let one loop call each single-argument operation on an unknown device.
    for (auto operation : {&MountManager::Lock, &MountManager::Unlock, &MountManager::Dismount, &MountManager::Flush,
                           &MountManager::VolumeRemoval}) {
        EXPECT_EQ(((*manager_).*operation)("\\Device\\Unknown"), std::errc::no_such_file_or_directory);
    }
    const auto after = manager_->Query(kDevice);
    EXPECT_EQ(after->mount_points, before->mount_points);
    EXPECT_EQ(after->volume_name, before->volume_name);
    EXPECT_TRUE(std::filesystem::exists(full / "keep"));
    EXPECT_EQ(listener_.Events().size(), 2u);
}

TEST_F(MountManagerTest, AReadOnlyDiskGetsAReadOnlyDevice) {
    // A 1 MiB disk exported read-only and announced read-only to the manager.
    auto backend = std::make_shared<test::MemoryDiskBackend>(1024 * 1024);
    ASSERT_FALSE(export_.AddDisk("readonly", 1024 * 1024, true, backend));
    ASSERT_FALSE(manager_->VolumeArrival("\\Device\\ReadOnly", export_.DiskPath("readonly"), true, nullptr));
    const auto info = manager_->Query("\\Device\\ReadOnly");
    EXPECT_TRUE(info->read_only);
    int fd = ::open(info->raw_device.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    char byte = 1;
    EXPECT_EQ(::pread(fd, &byte, 1, 0), 1);
    // The O_RDWR open succeeds, but each write through it is refused, since the raw device was
    // made read-only.
    EXPECT_EQ(::pwrite(fd, &byte, 1, 0), -1);
    ::close(fd);
    FormatReport report;
    // Both formatting and raw access are refused as read_only_file_system before any tool runs.
    EXPECT_EQ(FormatVolume(*manager_, "\\Device\\ReadOnly", {}, report), std::errc::read_only_file_system);
    RawVolumeAccess access;
    EXPECT_EQ(manager_->OpenRaw("\\Device\\ReadOnly", access), std::errc::read_only_file_system);
}

// Folders a user names: theirs, real, empty and free; root may name any.
TEST_F(MountManagerTest, AFolderMountPointMustBeTheRequestersOwnRealEmptyFolder) {
    // Bare uids with no account are enough, because chown and setuid take plain numbers.
    constexpr uid_t kUser = 61002, kOther = 61001;
    const auto folder = [&](const char* name, uid_t owner) {
        const auto path = root_.path() / name;
        std::filesystem::create_directories(path);
        EXPECT_EQ(::chown(path.c_str(), owner, owner), 0);
        return path;
    };
    const auto own = folder("own", kUser);
    const auto others = folder("others", kOther);
    const auto busy = folder("busy", kUser);
    // A link to the user's own folder must be refused as not_a_directory, with or without a
    // trailing slash, so the link is never followed.
    std::filesystem::create_symlink(own, root_.path() / "link");
    // A tmpfs mounted on busy makes it a mount point already, which the manager must refuse as
    // busy.
    ASSERT_EQ(::mount("none", busy.c_str(), "tmpfs", 0, nullptr), 0);
    ASSERT_FALSE(manager_->VolumeArrival(kDevice, export_.DiskPath(kDiskFile), false, &listener_));
    const struct {
        std::filesystem::path folder;
        uid_t requester;
        std::errc error;  // {} for success
    } cases[] = {
        {others, kUser, std::errc::permission_denied},
        {root_.path() / "link", kUser, std::errc::not_a_directory},
        {root_.path() / "link" / "", kUser, std::errc::not_a_directory},
        {busy, kUser, std::errc::device_or_resource_busy},
        {own, kUser, std::errc{}},
        {others, 0, std::errc{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder.string() + " for " + std::to_string(c.requester));
        const std::string link = "\\??\\" + c.folder.string();
        // The third argument is the requester's uid: kUser is refused on another user's folder,
        // while root (0) may use it.
        EXPECT_EQ(manager_->CreateMountPoint(link, kDevice, c.requester), c.error);
        // A successful mount point is deleted at once, so every case starts with no folder mount
        // point.
        if (c.error == std::errc{}) {
            EXPECT_FALSE(manager_->DeleteMountPoint(link, kDevice));
        }
    }
    ::umount2(busy.c_str(), MNT_DETACH);
}

// The user's folder swapped for a symbolic link to someone else's, again and
// again while mounts come and go: no mount ever lands anywhere but on the
// user's own folder, and none outlives its mount point's deletion.
TEST_F(MountManagerTest, AFolderSwappedForALinkNeverLeadsAMountElsewhere) {
    if (FindMkfs().empty()) GTEST_SKIP() << "needs mkfs.ext4 (e2fsprogs)";
    constexpr uid_t kAttacker = 61002, kVictim = 61001;
    // 0755 lets the unprivileged child reach its own folder inside the state root.
    std::filesystem::permissions(root_.path(), std::filesystem::perms(0755));
    const auto theirs = root_.path() / "attacker";
    const auto victims = root_.path() / "victim";
    std::filesystem::create_directories(theirs / "mnt");
    std::filesystem::create_directories(victims);
    std::ofstream(victims / "kept.txt") << "the victim's";
    std::filesystem::create_symlink(victims, theirs / "swap");
    // The second user owns its folder, the mnt inside it, and the link; lchown is used so the link
    // itself changes owner, not the folder it points to.
    for (const auto& path : {theirs, theirs / "mnt"}) ASSERT_EQ(::chown(path.c_str(), kAttacker, kAttacker), 0);
    ASSERT_EQ(::lchown((theirs / "swap").c_str(), kAttacker, kAttacker), 0);
    ASSERT_EQ(::chown(victims.c_str(), kVictim, kVictim), 0);
    ASSERT_FALSE(manager_->VolumeArrival(kDevice, export_.DiskPath(kDiskFile), false, &listener_));
    ASSERT_TRUE(MakeExt4(manager_->Query(kDevice)->raw_device));

    // The child, running as the second user, keeps exchanging mnt and swap atomically, so at any
    // moment mnt is either its own folder or a link to the first user's folder.
    const pid_t swapper = ::fork();
    if (swapper == 0) {
        if (::setgid(kAttacker) != 0 || ::setuid(kAttacker) != 0) ::_exit(1);
        // An O_PATH descriptor of the parent is all renameat2 needs, and the loop reuses it.
        const int dir = ::open(theirs.c_str(), O_PATH | O_DIRECTORY);
        for (;;) ::renameat2(dir, "mnt", dir, "swap", RENAME_EXCHANGE);
    }
    const std::string link = "\\??\\" + (theirs / "mnt").string();
    int mounted = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < until) {
        // A refusal means mnt was the link when the manager checked it; only successes are counted
        // and examined.
        if (manager_->CreateMountPoint(link, kDevice, kAttacker)) continue;  // it was the link when looked at
        ++mounted;
        // After each success, no mount may lie inside the first user's folder, whatever name the
        // swapped folder had at the moment of mounting.
        for (const auto& mount : ReadMountTable()) {
            EXPECT_FALSE(IsWithin(mount.mount_point, victims)) << mount.mount_point;
        }
        EXPECT_FALSE(manager_->DeleteMountPoint(link, kDevice));
        // Deletion must leave only the disk folder mounted, even when mnt was swapped away after
        // the mount.
        EXPECT_EQ(MountsWithin(root_.path()), 1u) << "only the disk folder";
    }
    ::kill(swapper, SIGKILL);
    ::waitpid(swapper, nullptr, 0);
    // Without at least one success in the 3 seconds, the loop would have shown nothing.
    EXPECT_GT(mounted, 0) << "the user's own folder takes the mount";
    EXPECT_EQ(ReadFile(victims / "kept.txt"), "the victim's");
    EXPECT_EQ(MountsWithin(root_.path()), 1u);
}

// A mount point whose path changes under it (its parent renamed, a link put
// where it was) is still the one taken down, and only it.
TEST_F(MountManagerTest, AMountIsTakenDownWhereverItsFolderWent) {
    if (FindMkfs().empty()) GTEST_SKIP() << "needs mkfs.ext4 (e2fsprogs)";
    const auto before = root_.path() / "user" / "mnt";
    const auto elsewhere = root_.path() / "other";
    std::filesystem::create_directories(before);
    std::filesystem::create_directories(elsewhere);
    ASSERT_FALSE(manager_->VolumeArrival(kDevice, export_.DiskPath(kDiskFile), false, &listener_));
    ASSERT_TRUE(MakeExt4(manager_->Query(kDevice)->raw_device));
    const std::string link = "\\??\\" + before.string();
    ASSERT_FALSE(manager_->CreateMountPoint(link, kDevice));
    std::ofstream(before / "on-the-disk.txt") << "x";
    const auto open = ::open((before / "on-the-disk.txt").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(open, 0);

    // After the parent is renamed, the mount sits at moved/mnt, while the old path becomes a link
    // to a folder that has its own tmpfs.
    std::filesystem::rename(root_.path() / "user", root_.path() / "moved");
    std::filesystem::create_directories(root_.path() / "user");
    std::filesystem::create_symlink(elsewhere, before);
    ASSERT_EQ(::mount("none", elsewhere.c_str(), "tmpfs", 0, nullptr), 0);

    // Lock must find the mount at its new place, and the file open there makes it busy.
    EXPECT_EQ(manager_->Lock(kDevice), std::errc::device_or_resource_busy) << "a file is open on the disk";
    ::close(open);
    EXPECT_FALSE(manager_->Lock(kDevice));
    // Lock unmounts at moved/mnt, and Unlock mounts there again, not through the link at the old
    // path.
    EXPECT_FALSE(std::filesystem::exists(root_.path() / "moved" / "mnt" / "on-the-disk.txt"));
    EXPECT_FALSE(manager_->Unlock(kDevice));
    EXPECT_TRUE(std::filesystem::exists(root_.path() / "moved" / "mnt" / "on-the-disk.txt"));
    // Deleting by the old link name takes the disk down at moved/mnt, while the tmpfs on the
    // linked folder stays.
    EXPECT_FALSE(manager_->DeleteMountPoint(link, kDevice));
    EXPECT_FALSE(std::filesystem::exists(root_.path() / "moved" / "mnt" / "on-the-disk.txt"));
    EXPECT_EQ(MountsWithin(elsewhere), 1u) << "what is mounted at the new path stays";
    ::umount2(elsewhere.c_str(), MNT_DETACH);
    EXPECT_EQ(MountsWithin(root_.path()), 1u);
}

// FAT, NTFS and exFAT keep no Unix owners: each is mounted for the user the
// disk was mounted for, through the kernel's driver or else the FUSE driver,
// and nobody else gets in.
struct ForeignKind {
    // The file system type as Query reports it.
    std::string type;
    std::string mkfs;
    // Options passed to the mkfs tool ahead of the device.
    std::vector<std::string> options;
    std::string helper;  // the FUSE driver used where the kernel has no driver
};

// The fixture, run once for each ForeignKind listed in the instantiation below.
class ForeignFileSystemTest : public MountManagerTest, public ::testing::WithParamInterface<ForeignKind> {};

TEST_P(ForeignFileSystemTest, IsTheDiskUsersAlone) {
    const ForeignKind& kind = GetParam();
    if (FindTool(kind.mkfs).empty() || FindTool(kind.helper).empty()) {
        GTEST_SKIP() << "needs " << kind.mkfs << " and " << kind.helper;
    }
    constexpr uid_t kUser = 61003, kOther = 61004;
    std::filesystem::permissions(root_.path(), std::filesystem::perms(0755));
    // The trailing {kUser, kUser} names the user the disk is mounted for; the owner that Query
    // reports is checked against it.
    ASSERT_FALSE(manager_->VolumeArrival(kDevice, export_.DiskPath(kDiskFile), false, &listener_, {kUser, kUser}));
    const auto raw = manager_->Query(kDevice)->raw_device;
    ASSERT_TRUE(MakeFileSystem(kind.mkfs, kind.options, raw));
    ASSERT_FALSE(manager_->CreateMountPoint("\\DosDevices\\F:", kDevice));
    const auto drive = root_.path() / "media/cryvane/F";
    const auto info = manager_->Query(kDevice);
    EXPECT_EQ(info->file_system, kind.type);
    ASSERT_EQ(info->mounted_on, std::vector<std::filesystem::path>{drive}) << info->mount_error.message();
    EXPECT_EQ(info->owner.uid, kUser);

    struct stat folder {};
    ASSERT_EQ(::stat(drive.c_str(), &folder), 0);
    EXPECT_EQ(folder.st_uid, kUser);
    EXPECT_EQ(folder.st_gid, kUser);
    // A 0700 mode on the mounted root, owned by the disk's user, shuts every other uid out.
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    const auto table = ReadMountTable();
    const MountEntry* mount = MountOn(table, drive);
    ASSERT_NE(mount, nullptr);
    EXPECT_EQ(mount->source, raw.string()) << "a FUSE mount names its device";

    const auto file = drive / "mine.txt";
    // Through forked children: the owner can create a file, while another uid gets EACCES both
    // reading that file and creating one beside it.
    EXPECT_EQ(AsUser(kUser, [&] { return WriteNewFile(file, "the user's own"); }), 0);
    EXPECT_EQ(AsUser(kOther, [&] { return OpenForReading(file); }), EACCES);
    EXPECT_EQ(AsUser(kOther, [&] { return WriteNewFile(drive / "theirs.txt", "x"); }), EACCES);

    // What the user wrote is on the disk: it is there after the file system went and came back.
    ASSERT_FALSE(manager_->Lock(kDevice));
    EXPECT_FALSE(std::filesystem::exists(file));
    ASSERT_FALSE(manager_->Unlock(kDevice));
    EXPECT_EQ(ReadFile(file), "the user's own");
}

// Each case is named by its type, for example
// Kinds/ForeignFileSystemTest.IsTheDiskUsersAlone/vfat.
INSTANTIATE_TEST_SUITE_P(Kinds, ForeignFileSystemTest,
                         ::testing::Values(ForeignKind{"vfat", "mkfs.fat", {"-F", "16"}, "fusefat"},
                                           ForeignKind{"ntfs", "mkfs.ntfs", {"-Q"}, "ntfs-3g"},
                                           ForeignKind{"exfat", "mkfs.exfat", {}, "mount.exfat-fuse"}),
                         [](const auto& info) { return info.param.type; });

// Days between the last write a FAT entry names and now: FAT keeps the
// local date of whoever wrote it, so a day either way is today still.
long DaysFromToday(const test::FatEntry& entry) {
    using namespace std::chrono;
    // Builds a calendar day from the entry's year, month and day fields.
    const sys_days written{year{entry.year} / month{unsigned(entry.month)} / day{unsigned(entry.day)}};
    if (!year_month_day{written}.ok()) return 9999;
    // Flooring now to whole days makes today 0, so an entry written yesterday gives -1 and one
    // written tomorrow by an earlier time zone gives 1.
    return long((written - floor<days>(system_clock::now())).count());
}

// A disk formatted FAT through the mount manager, as every new disk is,
// then written by its user. Another system reading the disk must find the
// label as the volume's (not a file) and each file under the name it was
// given, with an 8.3 name made from it and today's date; so must the user
// through the mount. The label is the formatter's, checked wherever the
// tools are; the files are the kernel's FAT driver's to write, checked where
// the running kernel has one (fusefat, the FUSE driver used otherwise, gets
// dates, short names and the label wrong: README).
TEST_F(MountManagerTest, AFatDiskKeepsItsLabelNamesAndDatesAsOtherSystemsReadThem) {
    if (FindTool("mkfs.fat").empty() || FindTool("fusefat").empty()) {
        GTEST_SKIP() << "needs mkfs.fat and fusefat";
    }
    constexpr uid_t kUser = 61006;
    // The first MiB of the disk, which ReadFatRootFolder parses up to the end of the root folder.
    constexpr size_t kVolumeStart = 1 << 20;  // boot sector, FATs and root folder of a 64 MiB FAT16
    std::filesystem::permissions(root_.path(), std::filesystem::perms(0755));
    ASSERT_FALSE(manager_->VolumeArrival(kDevice, export_.DiskPath(kDiskFile), false, &listener_, {kUser, kUser}));
    ASSERT_FALSE(manager_->CreateMountPoint("\\DosDevices\\F:", kDevice));
    FormatReport report;
    // The options are the file system, the label, a quick format, and cluster size 0.
    ASSERT_FALSE(FormatVolume(*manager_, kDevice, {FormatFileSystem::kFat, "New Disk", true, 0}, report));
    ASSERT_EQ(report.outcome, FormatOutcome::kFormatted) << report.output;

    // Lock unmounts, so the driver has written everything out before the first megabyte is read,
    // and Unlock mounts it again.
    ASSERT_FALSE(manager_->Lock(kDevice));
    auto folder = test::ReadFatRootFolder(backend_->Bytes(0, kVolumeStart));
    ASSERT_FALSE(manager_->Unlock(kDevice));
    ASSERT_TRUE(folder);
    ASSERT_EQ(folder->size(), 1u);
    // The 8 characters of the label plus 3 spaces fill the 11 of a stored 8.3 name, with case kept
    // as given.
    EXPECT_EQ(folder->front().short_name, "New Disk   ");
    EXPECT_EQ(folder->front().attributes, 0x08) << "the label is the volume's, no file";
    EXPECT_LE(std::abs(DaysFromToday(folder->front())), 1);

    const auto drive = root_.path() / "media/cryvane/F";
    const auto table = ReadMountTable();
    const MountEntry* mount = MountOn(table, drive);
    ASSERT_NE(mount, nullptr);
    if (mount->type != "vfat") {
        GTEST_SKIP() << "the kernel has no FAT driver: the disk is mounted by fusefat (" << mount->type << ")";
    }
    // utf8 lets the non-ASCII name be stored, and shortname=mixed keeps a short name such as
    // notes.txt in the case it was typed.
    EXPECT_NE(mount->super_options.find("utf8"), std::string::npos) << mount->super_options;
    EXPECT_NE(mount->super_options.find("shortname=mixed"), std::string::npos) << mount->super_options;

    // An all-caps 8.3 name, a lowercase 8.3 name, a long name with spaces, and a name with
    // non-ASCII letters.
    const std::set<std::string> names{"README.TXT", "notes.txt", "A long file name.txt", "Gr\u00fc\u00dfe \u20ac.txt"};
    for (const std::string& name : names) {
        EXPECT_EQ(AsUser(kUser, [&] { return WriteNewFile(drive / name, name); }), 0) << name;
    }
    EXPECT_EQ(AsUser(kUser, [&] { return WriteNewFile(drive / "NOTES.TXT", "x"); }), EEXIST) << "names are case-blind";
    std::set<std::string> shown;
    for (const auto& file : std::filesystem::directory_iterator(drive)) {
        shown.insert(file.path().filename().string());
        struct stat status {};
        ASSERT_EQ(::stat(file.path().c_str(), &status), 0);
        // Two days either way of now, the same slack DaysFromToday allows for a local date.
        EXPECT_LE(std::abs(status.st_mtime - std::time(nullptr)), 2 * 86400) << file.path();
    }
    EXPECT_EQ(shown, names) << "the user sees the files they wrote, and no label";

    ASSERT_FALSE(manager_->Lock(kDevice));
    // Read again under Lock, so the files written through the mount are on the disk.
    folder = test::ReadFatRootFolder(backend_->Bytes(0, kVolumeStart));
    ASSERT_TRUE(folder);
    std::set<std::string> stored;
    for (const test::FatEntry& entry : *folder) {
        // Skips the label entry, which holds the 0x08 attribute.
        if (entry.attributes & 0x08) continue;
        stored.insert(entry.name);
        EXPECT_NE(entry.short_name[0], '~') << entry.name << ": an 8.3 name made from the long one";
        EXPECT_NE(entry.short_name[0], ' ') << entry.name;
        EXPECT_LE(std::abs(DaysFromToday(entry)), 1) << entry.name << " written " << entry.year << "-" << entry.month;
    }
    EXPECT_EQ(stored, names);
    ASSERT_FALSE(manager_->Unlock(kDevice));
}

// A format replaces the file system on every mount point of the volume, for
// the disk's user; while a file is open, or when the tool refuses, nothing
// but the tool's report changes.
TEST_F(MountManagerTest, FormattingPutsTheNewFileSystemOnEveryMountPoint) {
    // Every listed tool must be installed, because the formats below go through FAT and NTFS, each
    // mounted by the kernel or by its FUSE driver.
    for (const char* tool : {"mkfs.ext4", "mkfs.fat", "mkfs.ntfs", "fusefat", "ntfs-3g"}) {
        if (FindTool(tool).empty()) {
            GTEST_SKIP() << "needs " << tool;
        }
    }
    constexpr uid_t kUser = 61005;
    const auto folder = root_.path() / "mnt";
    std::filesystem::create_directories(folder);
    ASSERT_FALSE(manager_->VolumeArrival(kDevice, export_.DiskPath(kDiskFile), false, &listener_, {kUser, kUser}));
    ASSERT_TRUE(MakeExt4(manager_->Query(kDevice)->raw_device));
    ASSERT_FALSE(manager_->CreateMountPoint("\\DosDevices\\G:", kDevice));
    ASSERT_FALSE(manager_->CreateMountPoint("\\??\\" + folder.string(), kDevice));
    // Letter first and folder second, in the order they were created, which is the order Query
    // reports.
    const std::vector<std::filesystem::path> points{root_.path() / "media/cryvane/G", folder};
    ASSERT_EQ(manager_->Query(kDevice)->mounted_on, points);

    FormatReport report;
    // A file open on the folder mount keeps the format from starting, and ext4 stays on both
    // points.
    const int open = ::open((folder / "lost+found").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(open, 0);
    EXPECT_EQ(FormatVolume(*manager_, kDevice, {FormatFileSystem::kFat, "", true, 0}, report),
              std::errc::device_or_resource_busy);
    ::close(open);
    EXPECT_EQ(manager_->Query(kDevice)->file_system, "ext4");
    EXPECT_EQ(manager_->Query(kDevice)->mounted_on, points);

    const struct {
        FormatFileSystem file_system;
        const char* label;
        bool quick;
        uint32_t cluster_size;
        std::string_view type;
        std::string_view version;  // blkid's
    } formats[] = {
        {FormatFileSystem::kFat, "DATA", true, 0, "vfat", "FAT16"},
        {FormatFileSystem::kFat32, "", false, 4096, "vfat", "FAT32"},
        {FormatFileSystem::kNtfs, "Archive", true, 0, "ntfs", ""},
    };
    // Each row formats over the previous file system: FAT16 quick with a label, FAT32 full with
    // 4096-byte clusters, then NTFS quick.
    for (const auto& format : formats) {
        SCOPED_TRACE(std::string(format.type) + " " + std::string(format.version));
        const FormatOptions options{format.file_system, format.label, format.quick, format.cluster_size};
        ASSERT_FALSE(FormatVolume(*manager_, kDevice, options, report));
        EXPECT_EQ(report.outcome, FormatOutcome::kFormatted) << report.output;
        EXPECT_EQ(report.tool_status, 0);
        const auto info = manager_->Query(kDevice);
        EXPECT_EQ(info->file_system, format.type);
        EXPECT_EQ(info->mounted_on, points);
        struct stat root {};
        // After each format, the mounted root of the folder point belongs to the disk's user.
        ASSERT_EQ(::stat(folder.c_str(), &root), 0);
        EXPECT_EQ(root.st_uid, kUser);
        ToolRun probe;
        // blkid -p probes the device itself; a row with no version skips the check.
        ASSERT_FALSE(RunTool({FindTool("blkid"), "-p", "-o", "value", "-s", "VERSION", info->raw_device.string()}, true,
                             4096, probe));
        if (!format.version.empty()) {
            EXPECT_EQ(probe.output, std::string(format.version) + "\n");
        }
    }

    // The tool refuses: the report says so, and the volume is back as it was.
    ASSERT_FALSE(FormatVolume(*manager_, kDevice, {FormatFileSystem::kNtfs, "", true, 3000}, report));
    EXPECT_EQ(report.outcome, FormatOutcome::kToolFailed);
    EXPECT_NE(report.tool_status, 0);
    EXPECT_NE(report.output.find("cluster size is invalid"), std::string::npos) << report.output;
    EXPECT_EQ(manager_->Query(kDevice)->file_system, "ntfs");
    EXPECT_EQ(manager_->Query(kDevice)->mounted_on, points);
    // Refused before anything happens.
    EXPECT_EQ(FormatVolume(*manager_, kDevice, {FormatFileSystem::kFat, "", true, 1000}, report),
              std::errc::invalid_argument);
    // An unknown device is refused, and the mount points are still the two from setup.
    EXPECT_EQ(FormatVolume(*manager_, "\\Device\\Unknown", {}, report), std::errc::no_such_file_or_directory);
    EXPECT_EQ(manager_->Query(kDevice)->mounted_on, points);
}

// A host killed with its disk mounted leaves the mounts and loop devices to
// the next start, which takes them all down.
TEST(StaleCleanupTest, ANewHostClearsWhatAKilledOneLeft) {
    if (auto missing = test::MissingForLoopDevices(); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    if (FindMkfs().empty()) {
        GTEST_SKIP() << "needs mkfs.ext4 (e2fsprogs)";
    }
    test::ScopedStateRoot root;
    // Whatever happens below, nothing stays mounted once the test ends.
    struct Sweep {
        // Runs the cleanup when the test ends, even after a failed assertion returns early.
        ~Sweep() { CleanupStaleMounts(MountManager::DefaultDrivesFolder(), DiskExport::DefaultFolder()); }
    } sweep;
    int ready[2];
    // The child reports through the pipe whether it got the disk mounted, before it is killed.
    ASSERT_EQ(::pipe(ready), 0);
    // No threads run here yet, so the child may do anything after fork.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        // The child sets up its own export and manager on the default folders, so once it is up it
        // holds a real mount and loop device.
        auto backend = std::make_shared<test::MemoryDiskBackend>(kDiskSize);
        DiskExport host;
        MountManager manager;
        const bool up =
            !host.Start(DiskExport::DefaultFolder()) && !host.AddDisk(kDiskFile, kDiskSize, false, backend) &&
            !manager.VolumeArrival(kDevice, host.DiskPath(kDiskFile), false, nullptr) &&
            MakeExt4(manager.Query(kDevice)->raw_device) && !manager.CreateMountPoint("\\DosDevices\\K:", kDevice);
        const char answer = up ? '1' : '0';
        [[maybe_unused]] ssize_t sent = ::write(ready[1], &answer, 1);
        // The child keeps everything in place until SIGKILL, so no destructor gets to take the
        // mount down.
        for (;;) {
            ::pause();
        }
    }
    ::close(ready[1]);
    char answer = 0;
    // A read that returns 0 means the child died before it answered.
    EXPECT_EQ(::read(ready[0], &answer, 1), 1);
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // Checked only after the kill, so a failed child has still been reaped.
    ASSERT_EQ(answer, '1');

    const auto drives = MountManager::DefaultDrivesFolder();
    const auto disks = DiskExport::DefaultFolder();
    // The killed host's K letter is still mounted, and one loop device still reads from the disk
    // folder.
    EXPECT_EQ(MountsWithin(drives / "K"), 1u);
    EXPECT_EQ(LoopDevicesBackedFrom(disks).size(), 1u);
    const auto result = CleanupStaleMounts(drives, disks);
    EXPECT_EQ(result.unmounted, 2u);  // the drive and the disk folder
    EXPECT_EQ(MountsWithin(root.path()), 0u);
    EXPECT_TRUE(LoopDevicesGoneFrom(disks));
    EXPECT_FALSE(std::filesystem::exists(drives / "K"));
}

}  // namespace
}  // namespace cv
