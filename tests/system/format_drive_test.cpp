// New images of each size mode, mounted by a user through the driver and
// formatted by that user as FAT, FAT32 and NTFS through the driver host's
// mount manager: the file system shows on the letter's folder as theirs
// alone, what they write survives a remount, and every refused or failed
// format is reported and changes nothing. Needs root, FUSE, loop devices,
// mkfs.fat, mkfs.ntfs and the FUSE drivers fusefat and ntfs-3g.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <memory>

#include "cryptplugins/cvalgopen/cvalgopen_guids.h"
#include "cvcipher/crypt_api.h"
#include "tests/support/scoped_state_root.h"
#include "rtlib/logger.h"
#include "platform/base/win32_errors.h"
#include "tests/support/system_requirements.h"
#include "platform/files/share_file.h"
#include "platform/mountmgr/mount_table.h"
#include "platform/mountmgr/tool_process.h"
#include "volume/helpers/disk_info.h"
#include "volume/helpers/program_context.h"
#include "volume/imagefile/create_image.h"
#include "client/mount/format_drive.h"
#include "tests/system/child_process.h"
#include "tests/system/mount_client.h"
#include "tests/system/service_stack.h"
#include "tests/system/user_programs.h"

namespace cv::system_test {
namespace {

namespace fs = std::filesystem;
using volume::FormatDrive;

constexpr uint32_t kSectors = (64u << 20) / 512;
constexpr const char* kPassword = "format me";
constexpr uid_t kUser = 61031, kOther = 61032;

std::string Text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// 0 when the text could be written to a new file, else the errno.
uint32_t WriteNew(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary);
    out << text;
    out.close();
    return out ? 0 : uint32_t(errno != 0 ? errno : EIO);
}

// 0 when the file holds the text, else the errno of opening it (EIO when it holds something else).
uint32_t ReadBack(const fs::path& file, const std::string& text) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return uint32_t(errno);
    ::close(fd);
    return Text(file) == text ? 0 : EIO;
}

class FormatDriveTest : public UserProgramsTest<kUser, kOther> {
protected:
    void SetUp() override {
        UserProgramsTest::SetUp();
        images_ = programs_.home();
    }

    // A new image of the size mode, the user's own, 0600.
    fs::path NewImage(const std::string& name, int mode) {
        const fs::path path = images_ / name;
        files::File file;
        EXPECT_EQ(files::File::Open(path, files::kRead | files::kWrite, files::kShareNone,
                                    files::Disposition::kCreateNew, file),
                  0u);
        const std::vector<uint8_t> key = PasswordKeyMaterial(kPassword);
        ImageCryptContext context{};
        uint32_t headerLength = 0;
        EXPECT_TRUE(volume::CreateFileImage(file, kSectors, mode, CVALGOPEN_GUID_AES, CVALGOPEN_GUID_AES, key.data(),
                                            uint32_t(key.size()), CVALGOPEN_GUID_SHA256, &context, nullptr, false,
                                            &headerLength));
        Image_DestroyCryptContext(&context);
        EXPECT_EQ(::chown(path.c_str(), kUser, kUser), 0);
        EXPECT_EQ(::chmod(path.c_str(), 0600), 0);
        return path;
    }
    static uint32_t Format(const char* root, const char16_t* fileSystem, uint32_t clusterSize = 0) {
        return FormatDrive(root, fileSystem, u"CRYVANE", true, clusterSize, nullptr) ? 1 : 0;
    }

    fs::path images_;
};

TEST_F(FormatDriveTest, EachFileSystemIsTheUsersAloneAndKeepsTheirFiles) {
    const struct {
        int mode;
        const char16_t* fileSystem;
        int kind;  // as the helpers tell it from the mount's device
    } cases[] = {
        {volume::kSizeAllocate, u"FAT", volume::kFileSystemOther},
        {volume::kSizeRandomFill, u"FAT32", volume::kFileSystemFat32},
        {volume::kSizeSparse, u"NTFS", volume::kFileSystemFull},
    };
    const fs::path drive = LetterFolder('K');
    const fs::path note = drive / "note.txt";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        const fs::path image = NewImage("disk" + std::to_string(c.mode) + ".img", c.mode);
        ASSERT_EQ(As(kUser,
                     [&] {
                         if (MountImage('K', image, kPassword, false) != 0) return 1u;
                         if (Format("K:", c.fileSystem) != 0) return 2u;
                         return WriteNew(note, "kept");
                     }),
                  0u);
        const auto table = ReadMountTable();
        const auto mount =
            std::find_if(table.begin(), table.end(), [&](const auto& m) { return m.mount_point == drive; });
        ASSERT_NE(mount, table.end());
        EXPECT_EQ(mount->type, "fuseblk");
        EXPECT_EQ(volume::GetFileSystemKind(drive.string()), c.kind);
        struct stat folder {};
        ASSERT_EQ(::stat(drive.c_str(), &folder), 0);
        EXPECT_EQ(folder.st_uid, kUser);
        EXPECT_EQ(folder.st_mode & 07777, 0700u);

        EXPECT_EQ(As(kOther, [&] { return ReadBack(note, "kept"); }), uint32_t(EACCES));
        EXPECT_EQ(As(kUser,
                     [&]() -> uint32_t {
                         if (Dismount('K', false) != 0) return 1;
                         if (MountImage('K', image, kPassword, false) != 0) return 2;
                         if (const uint32_t read = ReadBack(note, "kept"); read != 0) return 100 + read;
                         return Dismount('K', false);
                     }),
                  0u);
    }
    const std::string log = Logs();
    for (const char* line : {"Formatting Drive K:: for <FAT32> Label<CRYVANE> Quick+", "Output: mkfs.fat",
                             "Done: Error=No", "Formatted successfully"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line;
    }
}

// ext4's root folder belongs to the disk's owner (recorded by the host from
// the kernel when the disk was mounted), who alone can then close it.
TEST_F(FormatDriveTest, Ext4GivesItsRootFolderToTheDisksOwner) {
    const fs::path image = NewImage("ext4.img", volume::kSizeAllocate);
    const fs::path drive = LetterFolder('K');
    ASSERT_EQ(As(kUser,
                 [&] {
                     if (MountImage('K', image, kPassword, false) != 0) return 1u;
                     if (Format("K:", u"EXT4") != 0) return 2u;
                     if (::chmod(drive.c_str(), 0700) != 0) return 3u;
                     return WriteNew(drive / "note.txt", "kept");
                 }),
              0u);
    struct stat folder {};
    ASSERT_EQ(::stat(drive.c_str(), &folder), 0);
    EXPECT_EQ(folder.st_uid, kUser);
    EXPECT_EQ(folder.st_gid, kUser);
    EXPECT_EQ(volume::GetFileSystemKind(drive.string()), volume::kFileSystemFull);
    EXPECT_EQ(As(kOther, [&] { return ReadBack(drive / "note.txt", "kept"); }), uint32_t(EACCES));
    EXPECT_EQ(As(kUser, [&] { return Dismount('K', false); }), 0u);
    for (const char* line : {"Formatting Drive K:: for <EXT4> Label<CRYVANE> Quick+", "Done: Error=No"}) {
        EXPECT_NE(Logs().find(line), std::string::npos) << line;
    }
}

TEST_F(FormatDriveTest, RefusedAndFailedFormatsChangeNothing) {
    const fs::path image = NewImage("disk.img", volume::kSizeSparse);
    const fs::path note = LetterFolder('K') / "note.txt";
    ASSERT_EQ(As(kUser,
                 [&]() -> uint32_t {
                     if (MountImage('K', image, kPassword, false) != 0) return 1;
                     if (Format("K:", u"FAT") != 0) return 2;
                     return WriteNew(note, "kept");
                 }),
              0u);

    // Another user's disk, a letter that is no disk of the driver, a file
    // system the host does not make, a tool that refuses.
    EXPECT_EQ(As(kOther, [] { return Format("K:", u"FAT32"); }), 1u);
    EXPECT_EQ(As(0, [] { return Format("K:", u"EXT9"); }), 1u);
    EXPECT_EQ(As(kUser, [] { return Format("Q:", u"FAT"); }), 1u);
    EXPECT_EQ(As(kUser, [] { return Format("K:", u"NTFS", 3000); }), 1u);
    // A file open on the disk.
    {
        const auto holder = HoldOpen(kUser, note);
        EXPECT_EQ(As(kUser, [] { return Format("K:", u"FAT32"); }), 1u);
        EXPECT_EQ(holder->Finish(), 0u);
    }
    EXPECT_EQ(As(kUser, [&] { return ReadBack(note, "kept"); }), 0u);
    const std::string log = Logs();
    for (const char* line : {"Format request refused: 5", "Format request refused: 87", "Format request refused: 2",
                             "Output: The cluster size is invalid", "Done: Error=Yes", "Format request refused: 170",
                             "Failed to format drive"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
}

}  // namespace
}  // namespace cv::system_test
