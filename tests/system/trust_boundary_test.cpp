// The driver host and the mount service run as root and serve every local
// user. Each test here is an attack an unprivileged user could try, run as
// two arbitrary users (no passwd entries): a victim with an ext4 disk of
// their own mounted on K:, and an attacker. Each shows the refusal and that
// the victim's disk and files are untouched. Races are tried again and again
// for a few seconds. Needs root, FUSE, loop devices and mkfs.ext4.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "cvdrv/cvdrv_ioctl.h"
#include "cvdrv/disk_codes.h"
#include "cvdrv/icg/inverted_call.h"
#include "tests/support/image_fixture.h"
#include "platform/base/last_error.h"
#include "platform/base/record_fields.h"
#include "tests/support/scoped_state_root.h"
#include "platform/base/text.h"
#include "platform/base/win32_errors.h"
#include "platform/devio/device_handle.h"
#include "platform/devio/wire_protocol.h"
#include "platform/diskexport/disk_export.h"
#include "tests/support/system_requirements.h"
#include "platform/mountmgr/mount_manager.h"
#include "platform/mountmgr/mount_table.h"
#include "tests/system/child_process.h"
#include "tests/system/image_file.h"
#include "tests/system/mount_client.h"
#include "tests/system/raw_connection.h"
#include "tests/system/service_stack.h"
#include "tests/system/stack_test.h"
#include "tests/support/sync_file_system.h"

namespace cv::system_test {
namespace {

using cvguard::testing::Bytes;
using cvguard::testing::ReadFile;

constexpr uid_t kVictim = 62001;
constexpr uid_t kAttacker = 62002;
constexpr uint64_t kVolumeSize = 64ull << 20;
constexpr const char* kVictimPassword = "the victim's own passphrase 7";
constexpr const char* kAttackerPassword = "the attacker's";
constexpr const char* kControlDevice = "\\\\.\\cvdrv";
constexpr int kBound = 60;
constexpr auto kRaceTime = std::chrono::seconds(3);
const std::string kNotes = "line 1\nline 2\nline 3\nline 4\nline 5\nline 6\n";

std::string Text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<uint8_t> U32(uint32_t value) {
    std::vector<uint8_t> bytes(4);
    PutFieldValue(bytes.data(), 0, value);
    return bytes;
}

std::vector<uint8_t> FolderMove(const std::u16string& folder, char letter) {
    std::vector<uint8_t> record(sizeof(cvdrv::CVDRV_FOLDER_CONTROL), 0);
    using cvdrv::CVDRV_FOLDER_CONTROL;
    PutFieldValue<uint32_t>(record.data(), offsetof(CVDRV_FOLDER_CONTROL, Operation), cvdrv::kFolderMoveToSlot);
    PutFieldValue<int32_t>(record.data(), offsetof(CVDRV_FOLDER_CONTROL, SlotIndex), -1);
    PutFieldChars(record.data(), offsetof(CVDRV_FOLDER_CONTROL, FolderName), folder);
    PutFieldValue<uint8_t>(record.data(), offsetof(CVDRV_FOLDER_CONTROL, LetterCode), uint8_t(letter));
    return record;
}

std::vector<uint8_t> LinkName(const std::u16string& name) {
    std::vector<uint8_t> record(2 + name.size() * 2);
    PutFieldValue<uint16_t>(record.data(), 0, uint16_t(name.size() * 2));
    PutFieldChars(record.data(), 2, name);
    return record;
}

std::u16string Wide(const std::string& text) {
    std::u16string wide;
    Utf8ToUtf16(text, wide);
    return wide;
}

// Options of the mount on `folder` ("" when nothing is mounted there).
std::string MountOptions(const std::filesystem::path& folder) {
    std::istringstream table(Text("/proc/self/mountinfo"));
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point, options;
        fields >> id >> parent >> device >> root >> point >> options;
        if (point == folder.string()) return options;
    }
    return {};
}

bool HasOption(const std::string& options, const std::string& option) {
    return ("," + options + ",").find("," + option + ",") != std::string::npos;
}

// Whether `pattern` lies anywhere in the readable memory of `pid`.
bool InMemoryOf(pid_t pid, const Bytes& pattern) {
    const std::string proc = "/proc/" + std::to_string(pid);
    const int memory = ::open((proc + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    if (memory < 0) return false;
    std::istringstream maps(Text(proc + "/maps"));
    bool found = false;
    Bytes chunk(1 << 20);
    for (std::string line; !found && std::getline(maps, line);) {
        unsigned long start = 0, end = 0;
        char permissions[5] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &start, &end, permissions) != 3 || permissions[0] != 'r') continue;
        // Pieces overlap by the pattern's length, so nothing falls between two.
        for (unsigned long at = start; !found && at < end; at += chunk.size() - pattern.size()) {
            const ssize_t got =
                ::pread(memory, chunk.data(), std::min<unsigned long>(chunk.size(), end - at), off_t(at));
            if (got <= 0) break;
            found =
                std::search(chunk.begin(), chunk.begin() + got, pattern.begin(), pattern.end()) != chunk.begin() + got;
            if (size_t(got) < chunk.size()) break;
        }
    }
    ::close(memory);
    return found;
}

// The effective uid of a process (its second "Uid:" field).
int EffectiveUid(pid_t pid) {
    std::istringstream status(Text("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Uid:", 0) != 0) continue;
        std::istringstream ids(line.substr(4));
        int real = -1, effective = -1;
        ids >> real >> effective;
        return effective;
    }
    return -1;
}

class TrustBoundary : public StackTest {
protected:
    TrustBoundary() : StackTest({.ext4 = true, .openRoot = true, .dismount = LetterCodes('D', 'Z') + char('C' + 24)}) {}
    void SetUp() override {
        StackTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_NO_FATAL_FAILURE(MakeUsersImage(kVictim, victimImage_, kVictimPassword));
        ASSERT_EQ(AsUser(kVictim, [&] { return MountImage('K', victimImage_, kVictimPassword, false); }), 0u);
        ASSERT_TRUE(IsMountPoint(LetterFolder('K')));
        const uint32_t written = AsUser(kVictim, [&] {
            std::ofstream(LetterFolder('K') / "notes.txt") << kNotes;
            cv::testing::SyncFileSystemOf(LetterFolder('K'));
            return 0u;
        });
        ASSERT_EQ(written, 0u);
        ASSERT_TRUE(VictimsNotesAre(kNotes));
    }

    uint32_t AsUser(uid_t uid, const std::function<uint32_t()>& body) { return InChild(kBound, body, uid); }

    // A folder of the user's own in the state root.
    std::filesystem::path UsersFolder(uid_t uid, const char* name) {
        auto folder = root_.path() / name;
        std::filesystem::create_directories(folder);
        EXPECT_EQ(::chown(folder.c_str(), uid, uid), 0);
        return folder;
    }

    // An image of the user's (0600) holding an ext4 file system whose root
    // is theirs; made through the disk as the product formats one. With
    // `content`, the file system starts with that folder's files, owners and
    // modes.
    void MakeUsersImage(uid_t uid, const std::filesystem::path& image, const char* password,
                        const std::filesystem::path& content = {}) {
        std::filesystem::create_directories(image.parent_path());
        MakeImageFile(image, password, kVolumeSize, 0600);
        ASSERT_EQ(MountImage('Z', image, password, false), win32::kSuccess);
        const std::string owner = "root_owner=" + std::to_string(uid) + ":" + std::to_string(uid);
        std::vector<std::string> mkfs = {"mkfs.ext4", "-q", "-F", "-E", owner};
        if (!content.empty()) mkfs.insert(mkfs.end(), {"-d", content.string()});
        mkfs.push_back(NewestDiskFile().string());
        ASSERT_EQ(RunProgram(mkfs), 0);
        ASSERT_EQ(Dismount('Z', false), win32::kSuccess);
        ASSERT_EQ(::chown(image.c_str(), uid, uid), 0);
        ASSERT_EQ(::chown(image.parent_path().c_str(), uid, uid), 0);
    }

    // The disk file of the disk mounted last (device names count up).
    static std::filesystem::path NewestDiskFile() {
        std::vector<std::filesystem::path> disks = DiskFiles();
        std::sort(disks.begin(), disks.end(), [](const auto& a, const auto& b) {
            return a.filename().string().substr(6) < b.filename().string().substr(6);
        });
        return disks.empty() ? std::filesystem::path() : disks.back();
    }

    bool VictimsNotesAre(const std::string& expected) {
        return AsUser(kVictim, [&] { return Text(LetterFolder('K') / "notes.txt") == expected ? 0u : 1u; }) == 0;
    }

    const std::filesystem::path victimImage_ = root_.path() / "victim" / "disk.img";
};

// A file system of the attacker's own (set-user-id root program and all)
// must never land anywhere but on the attacker's drive letter: link names
// sent to disk devices are refused, folder names in mount requests are only
// logged, and the folder the attacker names keeps being swapped for a link
// to root's folder while mounts come and go.
TEST_F(TrustBoundary, NoFileSystemOfAUsersOwnGoesOverAnotherFolder) {
    const auto rootsFolder = root_.path() / "etc";
    std::filesystem::create_directories(rootsFolder);
    std::ofstream(rootsFolder / "passwd") << "root's";
    const auto content = root_.path() / "attacker-content";
    std::filesystem::create_directories(content);
    std::filesystem::copy_file("/usr/bin/id", content / "id");
    ASSERT_EQ(::chmod((content / "id").c_str(), 04755), 0);  // set-user-id root
    const auto attackerImage = root_.path() / "attacker" / "disk.img";
    ASSERT_NO_FATAL_FAILURE(MakeUsersImage(kAttacker, attackerImage, kAttackerPassword, content));
    const auto theirs = UsersFolder(kAttacker, "attacker/folders");
    std::filesystem::create_directories(theirs / "mnt");
    std::filesystem::create_symlink(rootsFolder, theirs / "swap");
    ASSERT_EQ(::chown((theirs / "mnt").c_str(), kAttacker, kAttacker), 0);
    ASSERT_EQ(::lchown((theirs / "swap").c_str(), kAttacker, kAttacker), 0);

    const uint32_t attack = AsUser(kAttacker, [&]() -> uint32_t {
        // Their own set-user-id program runs as them: the disk is mounted nosuid.
        if (MountImage('L', attackerImage, kAttackerPassword, false) != 0) return 1;
        std::string id;
        if (RunProgram({(LetterFolder('L') / "id").string(), "-u"}, &id) != 0 || id != std::to_string(kAttacker) + "\n")
            return 2;
        if (Dismount('L', true) != 0) return 3;
        std::atomic<bool> done{false};
        std::atomic<uint32_t> wrong{0};
        std::thread swapper([&] {
            const int dir = ::open(theirs.c_str(), O_PATH | O_DIRECTORY);
            while (!done) ::renameat2(dir, "mnt", dir, "swap", RENAME_EXCHANGE);
            ::close(dir);
        });
        std::thread linker([&] {
            const std::vector<std::pair<uint32_t, std::u16string>> links = {
                {cvdrv::IOCTL_MOUNTDEV_LINK_CREATED, u"\\??\\" + Wide(rootsFolder.string())},
                {cvdrv::IOCTL_MOUNTDEV_LINK_CREATED, u"\\??\\" + Wide((theirs / "mnt").string())},
                {cvdrv::IOCTL_MOUNTDEV_LINK_CREATED, u"\\DosDevices\\K:"},
                {cvdrv::IOCTL_MOUNTDEV_LINK_DELETED, u"\\DosDevices\\L:"}};
            // The victim's disk stays; the attacker's comes and goes.
            const auto victims = devio::DeviceHandle::Open("\\\\.\\K:");
            if (!victims) ++wrong;
            while (!done && victims) {
                const auto own = devio::DeviceHandle::Open("\\\\.\\L:");
                for (devio::DeviceHandle* handle : {victims.get(), own.get()}) {
                    for (const auto& [code, name] : links) {
                        const std::vector<uint8_t> input = LinkName(name);
                        uint32_t returned = 0;
                        if (handle == nullptr) continue;
                        // Refused; or the disk went with its dismount meanwhile.
                        if (handle->DeviceIoControl(code, input.data(), uint32_t(input.size()), nullptr, 0,
                                                    &returned) ||
                            (GetLastError() != win32::kAccessDenied && GetLastError() != win32::kFileNotFound)) {
                            ++wrong;
                        }
                    }
                }
            }
        });
        uint32_t failures = 0;
        for (const auto until = std::chrono::steady_clock::now() + kRaceTime;
             std::chrono::steady_clock::now() < until;) {
            failures += MountImage('L', attackerImage, kAttackerPassword, false, theirs / "mnt") != 0;
            failures += !IsMountPoint(LetterFolder('L'));
            failures += Dismount('L', true) != 0;
        }
        done = true;
        swapper.join();
        linker.join();
        return failures * 1000 + wrong;  // 0: every mount stayed on L, every link name refused
    });
    EXPECT_EQ(attack, 0u) << "own mounts that went wrong x 1000 + link names not refused";
    for (const auto& mount : ReadMountTable()) {
        EXPECT_FALSE(IsWithin(mount.mount_point, rootsFolder)) << mount.mount_point;
        EXPECT_FALSE(IsWithin(mount.mount_point, theirs)) << mount.mount_point;
    }
    EXPECT_EQ(Text(rootsFolder / "passwd"), "root's");
    EXPECT_EQ(MountMap(), uint64_t{1} << ('K' - 'C'));
    const std::string options = MountOptions(LetterFolder('K'));
    EXPECT_TRUE(HasOption(options, "nosuid") && HasOption(options, "nodev")) << options;
    EXPECT_TRUE(VictimsNotesAre(kNotes));
}

// Another user's disk is neither dismounted (softly or by force), moved to
// a folder slot, nor flushed; tried also while the owner mounts and
// dismounts a disk on a letter again and again.
TEST_F(TrustBoundary, NoUserDismountsMovesOrFlushesAnotherUsersDisk) {
    // The victim writes on through a file kept open all along.
    UserProcess writer(kVictim, [](const std::function<bool()>& stopping) -> uint32_t {
        const int fd = ::open((LetterFolder('K') / "notes.txt").c_str(), O_WRONLY | O_APPEND);
        if (fd < 0) return 1;
        std::ofstream(LetterFolder('K') / "writing") << "yes";
        while (!stopping()) ::usleep(10000);
        const std::string more = "line 7\n";
        const bool written = ::write(fd, more.data(), more.size()) == ssize_t(more.size()) && ::fsync(fd) == 0;
        ::close(fd);
        return written ? 0 : 2;
    });
    for (int i = 0; i < 500 && !std::filesystem::exists(LetterFolder('K') / "writing"); ++i) ::usleep(10000);
    ASSERT_TRUE(std::filesystem::exists(LetterFolder('K') / "writing"));

    const uint32_t refused = AsUser(kAttacker, []() -> uint32_t {
        uint32_t wrong = 0;
        wrong += Dismount('K', false) != win32::kAccessDenied;
        wrong += Dismount('K', true) != win32::kAccessDenied;
        wrong += Control(kControlDevice, cvdrv::IOCTL_DISK_MOUNT_FOLDER_CONTROL, FolderMove(u"/tmp/taken", 'K'),
                         nullptr, 4) != win32::kAccessDenied;
        wrong += Control(kControlDevice, cvdrv::IOCTL_DISK_FLUSH_BUFFERS, U32('K' - 'C'), nullptr, 4) !=
                 win32::kAccessDenied;
        return wrong;
    });
    EXPECT_EQ(refused, 0u);

    // While the victim mounts its second disk on M and dismounts it again,
    // the attacker keeps dismounting and moving M.
    MakeImageFile(root_.path() / "victim" / "second.img", kVictimPassword, kVolumeSize, 0600);
    ASSERT_EQ(::chown((root_.path() / "victim" / "second.img").c_str(), kVictim, kVictim), 0);
    UserProcess attacker(kAttacker, [](const std::function<bool()>& stopping) -> uint32_t {
        while (!stopping()) {
            Dismount('M', true);
            Dismount('M', false);
            Control(kControlDevice, cvdrv::IOCTL_DISK_MOUNT_FOLDER_CONTROL, FolderMove(u"/tmp/taken", 'M'), nullptr, 4);
        }
        return 0;
    });
    const uint32_t lost = AsUser(kVictim, [&] {
        uint32_t failures = 0;
        for (const auto until = std::chrono::steady_clock::now() + kRaceTime;
             std::chrono::steady_clock::now() < until;) {
            failures += MountImage('M', root_.path() / "victim" / "second.img", kVictimPassword, false) != 0;
            failures += (MountMap() & (uint64_t{1} << ('M' - 'C'))) == 0;  // still where it was put
            failures += Dismount('M', false) != 0;
            failures += (MountMap() & (uint64_t{1} << ('M' - 'C'))) != 0;  // and gone when its owner said so
        }
        return failures;
    });
    EXPECT_EQ(attacker.Finish(), 0u);
    EXPECT_EQ(lost, 0u);
    EXPECT_EQ(MountMap() & ~(uint64_t{1} << ('K' - 'C')), 0u) << "no folder slot was taken";

    EXPECT_EQ(writer.Finish(), 0u);
    EXPECT_TRUE(VictimsNotesAre(kNotes + "line 7\n"));
    EXPECT_EQ(AsUser(kVictim, [] { return Dismount('K', false); }), 0u);
    EXPECT_FALSE(IsMountPoint(LetterFolder('K')));
    ASSERT_EQ(AsUser(kVictim, [&] { return MountImage('K', victimImage_, kVictimPassword, true); }), 0u);
    EXPECT_TRUE(VictimsNotesAre(kNotes + "line 7\n"));
    EXPECT_EQ(RunProgram({"fsck.ext4", "-f", "-n", NewestDiskFile().string()}), 0);
}

// The attacker connects, forks, and execs a set-user-id root program; the
// child sends a mount of the victim's 0600 image over the inherited
// connection. The connection is still the attacker's: refused.
TEST_F(TrustBoundary, NoUserMountsAnImageTheyCannotRead) {
    const auto tools = root_.path() / "tools";
    std::filesystem::create_directories(tools);
    std::filesystem::copy_file("/bin/sleep", tools / "sleep");
    ASSERT_EQ(::chmod((tools / "sleep").c_str(), 04755), 0);
    ASSERT_EQ(AsUser(kVictim, [] { return Dismount('K', false); }), 0u);
    const Bytes before = ReadFile(victimImage_);
    const std::vector<uint8_t> record = MountImageRecord('N', victimImage_, kVictimPassword, false);

    constexpr uint32_t kNoSetUid = 77;
    const uint32_t status = AsUser(kAttacker, [&]() -> uint32_t {
        int result[2];
        if (::pipe(result) != 0) return 1;
        const pid_t connected = ::fork();
        if (connected == 0) {
            const int fd = RawOpen();  // inherited by the sender, kept across exec
            if (fd < 0) ::_exit(1);
            const pid_t self = ::getpid();
            if (::fork() == 0) {
                int32_t answer = int32_t(kNoSetUid);
                for (int i = 0; i < 1000 && EffectiveUid(self) != 0; ++i) ::usleep(10000);
                if (EffectiveUid(self) == 0) answer = RawCall(fd, cvdrv::IOCTL_DISK_MOUNT_IMAGE, record);
                ::_exit(::write(result[1], &answer, sizeof answer) == sizeof answer ? 0 : 1);
            }
            ::execl((tools / "sleep").c_str(), "sleep", "20", nullptr);
            ::_exit(1);
        }
        ::close(result[1]);
        int32_t answer = -1;
        const bool got = ::read(result[0], &answer, sizeof answer) == sizeof answer;
        ::kill(connected, SIGKILL);
        ::waitpid(connected, nullptr, 0);
        return got ? uint32_t(answer) : 2;
    });
    if (status == kNoSetUid) GTEST_SKIP() << "set-user-id programs do not run as root in the state root's file system";
    EXPECT_NE(status, 0u) << "the mount must be refused";
    EXPECT_EQ(MountMap(), 0u);
    EXPECT_EQ(ReadFile(victimImage_), before);
    ASSERT_EQ(AsUser(kVictim, [&] { return MountImage('K', victimImage_, kVictimPassword, false); }), 0u);
    EXPECT_TRUE(VictimsNotesAre(kNotes));
}

// The header (what an offline password guess needs) and where the image
// lies are the owner's; the algorithms and the mount map are for all.
TEST_F(TrustBoundary, NoUserReadsAnotherUsersHeaderOrImageName) {
    const uint32_t refused = AsUser(kAttacker, []() -> uint32_t {
        std::vector<uint8_t> out;
        uint32_t wrong = 0;
        wrong += Control(kControlDevice, cvdrv::IOCTL_DISK_GET_IMAGE_HEADER, {'K'}, &out, 1024) != win32::kAccessDenied;
        wrong += Control("\\\\.\\K:", cvdrv::IOCTL_DISK_GET_MOUNT_INFO, {}, &out, 0) != win32::kAccessDenied;
        wrong += Control("\\\\.\\K:", cvdrv::IOCTL_DISK_GET_MOUNT_INFO, {}, &out, 1024) != win32::kAccessDenied;
        wrong += !out.empty();
        wrong += Control(kControlDevice, cvdrv::IOCTL_DISK_GET_DISK_INFO, {'K', 0}, &out, 62) != 0 || out.size() != 62;
        return wrong;
    });
    EXPECT_EQ(refused, 0u);

    const Bytes image = ReadFile(victimImage_);
    const uint32_t header = AsUser(kVictim, [&]() -> uint32_t {
        std::vector<uint8_t> out;
        if (Control(kControlDevice, cvdrv::IOCTL_DISK_GET_IMAGE_HEADER, {'K'}, &out, 1024) != 0 || out.empty())
            return 1;
        return std::equal(out.begin(), out.end(), image.begin()) ? 0 : 2;
    });
    EXPECT_EQ(header, 0u);

    // Moved to a folder slot, the disk shows its folder to all, its image to its owner.
    ASSERT_EQ(AsUser(kVictim,
                     [] {
                         return Control(kControlDevice, cvdrv::IOCTL_DISK_MOUNT_FOLDER_CONTROL,
                                        FolderMove(u"/home/victim/disk", 'K'), nullptr, 4);
                     }),
              0u);
    const std::u16string imageName = u"\\DosDevices\\" + Wide(victimImage_.string());
    const auto imageNameShown = [&](uid_t uid) {
        return AsUser(uid, [&]() -> uint32_t {
            std::vector<uint8_t> out;
            if (Control(kControlDevice, cvdrv::IOCTL_DISK_GET_MOUNT_INFO_EXTENDED, U32(24), &out, 8209) != 0 ||
                out.size() != 8209) {
                return 2;
            }
            if (std::u16string(reinterpret_cast<const char16_t*>(out.data() + 12)) != u"/home/victim/disk") return 3;
            return std::u16string(reinterpret_cast<const char16_t*>(out.data() + 4108)) == imageName ? 1 : 0;
        });
    };
    EXPECT_EQ(imageNameShown(kAttacker), 0u);
    EXPECT_EQ(imageNameShown(kVictim), 1u);
    EXPECT_EQ(AsUser(kVictim, [] { return Dismount(char('C' + 24), false); }), 0u);
    EXPECT_EQ(MountMap(), 0u);
}

// Idle connections, queued wrong-password mounts and large requests of one
// user leave everyone else served, and the host's memory comes back.
TEST_F(TrustBoundary, NoUserStarvesTheOthers) {
    const auto second = root_.path() / "victim" / "second.img";
    MakeImageFile(second, kVictimPassword, kVolumeSize, 0600);
    ASSERT_EQ(::chown(second.c_str(), kVictim, kVictim), 0);
    const auto victimMountsAndDismounts = [&] {
        return AsUser(kVictim, [&]() -> uint32_t {
            return MountImage('P', second, kVictimPassword, false) == 0 && Dismount('P', false) == 0 ? 0 : 1;
        });
    };
    const pid_t host = ServiceStack::ProcessOf("CVDRV");
    ASSERT_GT(host, 0);
    const size_t idle = ResidentBytes(host);

    // Six hundred connections that send nothing.
    UserProcess silent(kAttacker, [](const std::function<bool()>& stopping) -> uint32_t {
        std::vector<int> sockets;
        for (int i = 0; i < 600; ++i) {
            const std::string path = devio::wire::HostSocketPath().string();
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) sockets.push_back(fd);
        }
        while (!stopping()) ::usleep(10000);
        for (int fd : sockets) ::close(fd);
        return 0;
    });
    EXPECT_EQ(victimMountsAndDismounts(), 0u);
    EXPECT_NE(MountMap(), ~0ull) << "root is served";
    EXPECT_EQ(silent.Finish(), 0u);

    // Wrong-password mounts queued by the dozen: a few wait at a time, the
    // rest are refused at once, and the others' mounts and dismounts go on.
    // A mount that fails ends quickly and frees its place, so how many wait
    // at once is counted as each call is queued: the host sends a call's
    // completion before it frees the call's place, and over one connection
    // that completion arrives before the answer to any call the freed place
    // let in.
    const auto attackerImage = root_.path() / "attacker" / "disk.img";
    std::filesystem::create_directories(attackerImage.parent_path());
    MakeImageFile(attackerImage, kAttackerPassword, kVolumeSize, 0644);
    UserProcess queuer(kAttacker, [&](const std::function<bool()>& stopping) -> uint32_t {
        std::vector<devio::Overlapped> calls(64);  // outlive the handle, which ends them
        auto handle = devio::DeviceHandle::Open(kControlDevice);
        if (!handle) return 1000000;
        const std::vector<uint8_t> record = MountImageRecord('Q', attackerImage, "wrong", true);
        std::vector<const devio::Overlapped*> queued;
        uint32_t refused = 0, mostAtOnce = 0;
        for (auto& call : calls) {
            uint32_t returned = 0;
            handle->DeviceIoControl(cvdrv::IOCTL_DISK_MOUNT_IMAGE, record.data(), uint32_t(record.size()), nullptr, 0,
                                    &returned, &call);
            refused += GetLastError() == 1450;  // STATUS_INSUFFICIENT_RESOURCES
            if (GetLastError() != win32::kIoPending) continue;
            queued.push_back(&call);
            const auto atOnce = std::count_if(queued.begin(), queued.end(), [](const devio::Overlapped* waiting) {
                return !waiting->completed.load();
            });
            mostAtOnce = std::max(mostAtOnce, uint32_t(atOnce));
        }
        while (!stopping()) ::usleep(10000);
        return mostAtOnce * 10000 + uint32_t(queued.size()) * 100 + refused;
    });
    EXPECT_EQ(victimMountsAndDismounts(), 0u);
    const uint32_t outcome = queuer.Finish();
    EXPECT_GE(outcome / 10000, 1u) << "waiting at once";
    EXPECT_LE(outcome / 10000, 4u) << "waiting at once";
    EXPECT_EQ(outcome / 100 % 100 + outcome % 100, 64u) << "the rest refused";

    // Requests of a megabyte, and a burst of the largest a user may send.
    const uint32_t burst = AsUser(kAttacker, []() -> uint32_t {
        uint32_t wrong = 0;
        const std::vector<uint8_t> large(1u << 20, 0x41), allowed(64 * 1024, 0x42);
        for (int i = 0; i < 8; ++i) wrong += Control(kControlDevice, 0x80002A88, large) != 995;  // hung up on
        std::vector<std::thread> threads;
        std::atomic<uint32_t> unanswered{0};
        for (int t = 0; t < 12; ++t) {
            threads.emplace_back([&] {
                auto handle = devio::DeviceHandle::Open(kControlDevice);
                for (int i = 0; handle && i < 64; ++i) {
                    uint32_t returned = 0;
                    handle->DeviceIoControl(0x80002A88, allowed.data(), uint32_t(allowed.size()), nullptr, 0,
                                            &returned);
                    unanswered += GetLastError() != 1 && GetLastError() != 1450;
                }
            });
        }
        for (auto& thread : threads) thread.join();
        return wrong + unanswered;
    });
    EXPECT_EQ(burst, 0u);
    EXPECT_EQ(victimMountsAndDismounts(), 0u);
    EXPECT_LT(ResidentBytes(host), idle + (64u << 20)) << "idle: " << idle;
    EXPECT_TRUE(VictimsNotesAre(kNotes));
}

// What passes through the daemons stays there: no password left in their
// memory after a mount, no other process reads it, and their logs are theirs.
TEST_F(TrustBoundary, SecretsStayInTheDaemonsAndTheirLogsArePrivate) {
    // A disk mounted just now, with no writes after it that could cover
    // what its mount left behind.
    constexpr const char* kFresh = "a fresh passphrase, mounted last";
    const auto fresh = root_.path() / "victim" / "fresh.img";
    MakeImageFile(fresh, kFresh, kVolumeSize, 0600);
    ASSERT_EQ(::chown(fresh.c_str(), kVictim, kVictim), 0);
    ASSERT_EQ(AsUser(kVictim, [&] { return MountImage('P', fresh, kFresh, true); }), 0u);
    const Bytes password = PasswordKeyMaterial(kFresh);
    // The scan finds the text where it is: in a process that holds it.
    UserProcess holder(0, [&](const std::function<bool()>& stopping) -> uint32_t {
        volatile uint8_t* copy = new uint8_t[password.size()];
        for (size_t i = 0; i < password.size(); ++i) copy[i] = password[i];
        while (!stopping()) ::usleep(10000);
        return copy[0];
    });
    ::usleep(200000);
    EXPECT_TRUE(InMemoryOf(holder.pid(), password)) << "the scan itself";
    const pid_t driver = ServiceStack::ProcessOf("CVDRV"), service = ServiceStack::ProcessOf("cvguard");
    ASSERT_GT(driver, 0);
    ASSERT_GT(service, 0);
    EXPECT_FALSE(InMemoryOf(driver, password)) << "the driver host";
    EXPECT_FALSE(InMemoryOf(service, password)) << "the mount service";

    holder.Finish();

    // Without CAP_SYS_PTRACE even root reads neither daemon's memory, while
    // an ordinary process of root's (its own child) is open to it.
    const uint32_t opened = InChild(kBound, [&]() -> uint32_t {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct caps[2]{};
        ::syscall(SYS_capget, &header, caps);
        caps[0].effective &= ~(1u << CAP_SYS_PTRACE);
        caps[0].permitted &= ~(1u << CAP_SYS_PTRACE);
        if (::syscall(SYS_capset, &header, caps) != 0) return 100;
        const pid_t ordinary = ::fork();
        if (ordinary == 0) {
            ::pause();
            ::_exit(0);
        }
        uint32_t readable = 0;
        for (const pid_t pid : {driver, service, ordinary}) {
            const int fd = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY);
            readable = readable * 2 + (fd >= 0);
            if (fd >= 0) ::close(fd);
        }
        ::kill(ordinary, SIGKILL);
        ::waitpid(ordinary, nullptr, 0);
        return readable;
    });
    EXPECT_EQ(opened, 1u) << "only the ordinary process";

    // The request slots of the service, where mount requests land, stay out of core dumps.
    bool undumpedSlots = false;
    std::istringstream smaps(Text("/proc/" + std::to_string(service) + "/smaps"));
    unsigned long start = 0, end = 0;
    for (std::string line; std::getline(smaps, line);) {
        if (std::sscanf(line.c_str(), "%lx-%lx ", &start, &end) == 2 && line.find(':') > line.find(' ')) continue;
        if (line.rfind("VmFlags:", 0) == 0 && end - start >= 2ul * 63 * 135536 && line.find(" dd") != std::string::npos)
            undumpedSlots = true;
    }
    EXPECT_TRUE(undumpedSlots);

    for (const auto& log : {ServiceStack::DriverLog(), ServiceStack::MountServiceLog()}) {
        struct stat info {};
        ASSERT_EQ(::stat(log.c_str(), &info), 0) << log;
        EXPECT_EQ(info.st_mode & 07777, 0640u) << log;
        EXPECT_EQ(info.st_uid, 0u) << log;
        for (const uid_t uid : {kAttacker, kVictim}) {
            EXPECT_EQ(AsUser(uid, [&]() -> uint32_t { return ::open(log.c_str(), O_RDONLY) < 0 ? errno : 0; }),
                      uint32_t(EACCES))
                << log;
        }
    }
    EXPECT_TRUE(VictimsNotesAre(kNotes));
}

// What held before these checks came still holds.
TEST_F(TrustBoundary, WhatHeldBeforeStillHolds) {
    const std::string options = MountOptions(LetterFolder('K'));
    EXPECT_TRUE(HasOption(options, "nosuid") && HasOption(options, "nodev")) << options;
    for (const auto& disk : DiskFiles()) {
        struct stat info {};
        ASSERT_EQ(::stat(disk.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u) << disk;
        EXPECT_EQ(info.st_uid, 0u) << disk;
    }
    struct stat drives {};
    ASSERT_EQ(::stat(MountManager::DefaultDrivesFolder().c_str(), &drives), 0);
    EXPECT_EQ(drives.st_mode & 07777, 0755u);
    EXPECT_EQ(drives.st_uid, 0u);
    const uint32_t refused = AsUser(kAttacker, []() -> uint32_t {
        uint32_t wrong = devio::StopDriverHost() != win32::kAccessDenied;
        std::vector<uint8_t> out;
        for (const uint32_t code : {cvdrv::IOCTL_ICG_GET_REQUEST, cvdrv::IOCTL_ICG_CANCEL_ALL}) {
            wrong += Control(kControlDevice, code, {}, &out, 64) != win32::kAccessDenied;
        }
        wrong +=
            Control(kControlDevice, cvdrv::IOCTL_DISK_BACKUP_COPY, std::vector<uint8_t>(18, 0)) != win32::kAccessDenied;
        return wrong;
    });
    EXPECT_EQ(refused, 0u);
    EXPECT_GT(ServiceStack::ProcessOf("CVDRV"), 0);
    EXPECT_TRUE(VictimsNotesAre(kNotes));
}

}  // namespace
}  // namespace cv::system_test
